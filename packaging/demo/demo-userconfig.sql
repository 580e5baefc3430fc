-- The UserConfig rows of the demo users, matching the handheld configuration messages
-- of their mailboxes (demo-org.json for Anna Berg, demo-handheld.json for the others).
-- Plain SQL for SQLite and PostgreSQL, applied once to the demo database after its
-- schema (packaging/schema/); a fresh database numbers the rows 1, 2 and 3 (the user ids
-- of the mail store's requests).
INSERT INTO UserConfig (DisplayName, MailboxDN, ServerDN, RedirectFromSelectedFolders, NumberOfSelectedFolders, RedirectFromSentItems)
VALUES ('Anna Berg', '/o=Demo Organisation/ou=First Site/cn=Recipients/cn=anna.berg',
        '/o=Demo Organisation/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL01', 1, 1, 0);
INSERT INTO UserConfig (DisplayName, MailboxDN, ServerDN, RedirectFromSelectedFolders, NumberOfSelectedFolders, RedirectFromSentItems)
VALUES ('Carlos Díaz', '/o=Demo Organisation/ou=First Site/cn=Recipients/cn=carlos.diaz',
        '/o=Demo Organisation/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL01', 0, 0, 1);
INSERT INTO UserConfig (DisplayName, MailboxDN, ServerDN, RedirectFromSelectedFolders, NumberOfSelectedFolders, RedirectFromSentItems)
VALUES ('Ελένη Παπαδοπούλου', '/o=Demo Organisation/ou=First Site/cn=Recipients/cn=eleni.papadopoulou',
        '/o=Demo Organisation/ou=First Site/cn=Configuration/cn=Servers/cn=MAIL01', 1, 0, 0);
