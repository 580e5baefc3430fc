-- Demo rows of the configuration database: this server's configuration ("Exchange": the
-- embedded mail system) and its instance row (the demo users are in demo-userconfig.sql).
-- @MACHINE@ is replaced by the machine's name (as the service computes it) when the demo
-- is prepared.
INSERT INTO ServerConfig (ServerName, MailStoreType) VALUES ('QUILLET01', 'Exchange');
INSERT INTO ServerInstance (ServerConfigId, ServiceName, MachineName, HostInstanceId)
  VALUES (1, 'QUILLET01', '@MACHINE@', 1);
