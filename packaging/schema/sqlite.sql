-- Configuration database of the Quillet Mail Store Service: SQLite (the embedded default).
--
-- The service creates this schema itself in a new or empty database file at its first
-- connect; the file is also valid input for the sqlite3 shell:
--   sqlite3 /var/lib/quillet/KelvMgmt.sqlite3 < sqlite.sql
-- Times are stored as TIMESTAMP text in UTC ("YYYY-MM-DD HH:MM:SS.fff").
-- Each statement ends with ";" at the end of a line; a trigger body runs from its
-- "BEGIN" line to a line "END;".

PRAGMA journal_mode = WAL;

CREATE TABLE SchemaVersion (
  Version INTEGER NOT NULL,
  AppliedAt TIMESTAMP NOT NULL
);

CREATE TABLE ServerConfig (
  Id INTEGER PRIMARY KEY AUTOINCREMENT,
  ServerName NVARCHAR(256) NULL,
  MailStoreType NVARCHAR(64) NULL
);

CREATE TABLE ServerInstance (
  Id INTEGER PRIMARY KEY AUTOINCREMENT,
  ServerConfigId INTEGER NULL REFERENCES ServerConfig (Id),
  ServiceName VARCHAR(128) NOT NULL,
  MachineName VARCHAR(256) NOT NULL,
  HostInstanceId INTEGER NULL
);

CREATE UNIQUE INDEX ServerInstance_ServiceMachine ON ServerInstance (ServiceName, MachineName);

CREATE VIEW ServerInstanceV AS
  SELECT ServiceName AS scServiceName,
         MachineName AS scMachineName,
         CAST(ServerConfigId AS VARCHAR(20)) AS ServerConfigId,
         CAST(Id AS VARCHAR(20)) AS ServiceInstanceId,
         CAST(HostInstanceId AS VARCHAR(20)) AS HostInstanceId
  FROM ServerInstance;

CREATE TABLE MsDomains (
  MailStoreDomainId INTEGER PRIMARY KEY AUTOINCREMENT,
  DomainName NVARCHAR(256) NOT NULL,
  AddressRefreshIntervalHours INTEGER NOT NULL DEFAULT 24,
  LastAddressRefreshStartTime TIMESTAMP NULL,
  LastAddressRefreshCompleteTime TIMESTAMP NULL,
  LastAddressRefreshCompleteSequenceNumber INTEGER NOT NULL DEFAULT 0,
  MeanRefreshDuration INTEGER NOT NULL DEFAULT 0,
  REPLICAID NVARCHAR(256) NULL,
  Lurnum BLOB NOT NULL DEFAULT (randomblob(8))
);

CREATE UNIQUE INDEX MsDomains_DomainName ON MsDomains (DomainName);

-- The version stamp changes with every change of the row, as a rowversion column does.
CREATE TRIGGER MsDomains_Lurnum AFTER UPDATE ON MsDomains
  FOR EACH ROW WHEN NEW.Lurnum IS OLD.Lurnum
BEGIN
  UPDATE MsDomains SET Lurnum = randomblob(8) WHERE MailStoreDomainId = NEW.MailStoreDomainId;
END;

CREATE TABLE MsAddresses (
  MailStoreAddressKey INTEGER PRIMARY KEY AUTOINCREMENT,
  MailStoreDomainId INTEGER NOT NULL REFERENCES MsDomains (MailStoreDomainId),
  SequenceNumber INTEGER NOT NULL,
  Type INTEGER NOT NULL,
  DisplayName NVARCHAR(256) NULL,
  MailboxKey NVARCHAR(512) NULL,
  MailboxSMTPAddress NVARCHAR(320) NULL,
  ServerName NVARCHAR(256) NULL,
  MailboxLocation NVARCHAR(512) NULL,
  Unid BLOB NULL
);

-- A run's rows by mailbox key, and the deletes and reads of a run by sequence number.
CREATE INDEX MsAddresses_DomainRunKey ON MsAddresses (MailStoreDomainId, SequenceNumber, MailboxKey);
-- Address resolution by the suite.
CREATE INDEX MsAddresses_SMTPAddress ON MsAddresses (MailboxSMTPAddress);

CREATE TABLE UserConfig (
  Id INTEGER PRIMARY KEY AUTOINCREMENT,
  DisplayName NVARCHAR(256) NULL,
  MailboxDN NVARCHAR(512) NULL,
  ServerDN NVARCHAR(512) NULL,
  RedirectFromSelectedFolders INTEGER NOT NULL DEFAULT 0,
  NumberOfSelectedFolders INTEGER NOT NULL DEFAULT 0,
  RedirectFromSentItems INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE MervoTraits (
  Id INTEGER PRIMARY KEY AUTOINCREMENT,
  PlugInId INTEGER NOT NULL,
  TraitId INTEGER NOT NULL,
  PrimaryObjectId INTEGER NULL,
  SecondaryObjectId INTEGER NULL,
  TertiaryObjectId INTEGER NULL,
  Value NVARCHAR(1024) NULL
);

CREATE INDEX MervoTraits_Trait ON MervoTraits (PlugInId, TraitId, PrimaryObjectId);

INSERT INTO SchemaVersion (Version, AppliedAt) VALUES (1, strftime('%Y-%m-%d %H:%M:%f', 'now'));
