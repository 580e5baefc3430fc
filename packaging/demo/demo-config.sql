-- Demo rows of the configuration database: this server's configuration ("Exchange": the
-- embedded mail system), its instance row and the demo users. @MACHINE@ is replaced by the
-- machine's name (as the service computes it) when the demo is prepared.
INSERT INTO ServerConfig (ServerName, MailStoreType) VALUES ('QUILLET01', 'Exchange');
INSERT INTO ServerInstance (ServerConfigId, ServiceName, MachineName, HostInstanceId)
  VALUES (1, 'QUILLET01', '@MACHINE@', 1);
INSERT INTO UserConfig (DisplayName, MailboxDN, ServerDN) VALUES
  ('Anna Berg', '/o=Demo Organisation/ou=First Site/cn=Recipients/cn=anna.berg',
   '/o=Demo Organisation/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL01'),
  ('Carlos Díaz', '/o=Demo Organisation/ou=First Site/cn=Recipients/cn=carlos.diaz',
   '/o=Demo Organisation/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL01'),
  ('Ελένη Παπαδοπούλου', '/o=Demo Organisation/ou=First Site/cn=Recipients/cn=eleni.papadopoulou',
   '/o=Demo Organisation/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL01');
