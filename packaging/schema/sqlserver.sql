-- Configuration database of the Quillet Mail Store Service: Microsoft SQL Server.
--
-- Apply once to an empty database, as its owner (batches are separated by GO):
--   sqlcmd -S HOST,1433 -U OWNER -d KelvMgmt -b -i sqlserver.sql
-- Times are DATETIME2(3) in UTC. The version stamp Lurnum is a rowversion column.

CREATE TABLE SchemaVersion (
  Version INT NOT NULL,
  AppliedAt DATETIME2(3) NOT NULL
);
GO

CREATE TABLE ServerConfig (
  Id INT IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  ServerName NVARCHAR(256) NULL,
  MailStoreType NVARCHAR(64) NULL
);
GO

CREATE TABLE ServerInstance (
  Id INT IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  ServerConfigId INT NULL REFERENCES ServerConfig (Id),
  ServiceName VARCHAR(128) NOT NULL,
  MachineName VARCHAR(256) NOT NULL,
  HostInstanceId INT NULL
);
GO

CREATE UNIQUE INDEX ServerInstance_ServiceMachine ON ServerInstance (ServiceName, MachineName);
GO

CREATE VIEW ServerInstanceV AS
  SELECT ServiceName AS scServiceName,
         MachineName AS scMachineName,
         CAST(ServerConfigId AS VARCHAR(20)) AS ServerConfigId,
         CAST(Id AS VARCHAR(20)) AS ServiceInstanceId,
         CAST(HostInstanceId AS VARCHAR(20)) AS HostInstanceId
  FROM ServerInstance;
GO

CREATE TABLE MsDomains (
  MailStoreDomainId INT IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  DomainName NVARCHAR(256) NOT NULL,
  AddressRefreshIntervalHours INT NOT NULL DEFAULT 24,
  LastAddressRefreshStartTime DATETIME2(3) NULL,
  LastAddressRefreshCompleteTime DATETIME2(3) NULL,
  LastAddressRefreshCompleteSequenceNumber INT NOT NULL DEFAULT 0,
  MeanRefreshDuration INT NOT NULL DEFAULT 0,
  REPLICAID NVARCHAR(256) NULL,
  Lurnum ROWVERSION NOT NULL
);
GO

CREATE UNIQUE INDEX MsDomains_DomainName ON MsDomains (DomainName);
GO

CREATE TABLE MsAddresses (
  MailStoreAddressKey BIGINT IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  MailStoreDomainId INT NOT NULL REFERENCES MsDomains (MailStoreDomainId),
  SequenceNumber INT NOT NULL,
  Type INT NOT NULL,
  DisplayName NVARCHAR(256) NULL,
  MailboxKey NVARCHAR(512) NULL,
  MailboxSMTPAddress NVARCHAR(320) NULL,
  ServerName NVARCHAR(256) NULL,
  MailboxLocation NVARCHAR(512) NULL,
  Unid VARBINARY(256) NULL
);
GO

-- A run's rows by mailbox key, and the deletes and reads of a run by sequence number.
CREATE INDEX MsAddresses_DomainRunKey ON MsAddresses (MailStoreDomainId, SequenceNumber, MailboxKey);
-- Address resolution by the suite.
CREATE INDEX MsAddresses_SMTPAddress ON MsAddresses (MailboxSMTPAddress);
GO

CREATE TABLE UserConfig (
  Id INT IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  DisplayName NVARCHAR(256) NULL,
  MailboxDN NVARCHAR(512) NULL,
  ServerDN NVARCHAR(512) NULL,
  RedirectFromSelectedFolders INT NOT NULL DEFAULT 0,
  NumberOfSelectedFolders INT NOT NULL DEFAULT 0,
  RedirectFromSentItems INT NOT NULL DEFAULT 0
);
GO

CREATE TABLE MervoTraits (
  Id INT IDENTITY(1, 1) NOT NULL PRIMARY KEY,
  PlugInId INT NOT NULL,
  TraitId INT NOT NULL,
  PrimaryObjectId INT NULL,
  SecondaryObjectId INT NULL,
  TertiaryObjectId INT NULL,
  Value NVARCHAR(1024) NULL
);
GO

CREATE INDEX MervoTraits_Trait ON MervoTraits (PlugInId, TraitId, PrimaryObjectId);
GO

INSERT INTO SchemaVersion (Version, AppliedAt) VALUES (1, SYSUTCDATETIME());
GO
