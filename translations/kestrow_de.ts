<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Figures</name>
    <message>
        <source>SNR margin down</source>
        <translation>SNR-Marge Downstream</translation>
    </message>
    <message>
        <source>SNR margin up</source>
        <translation>SNR-Marge Upstream</translation>
    </message>
    <message>
        <source>Attenuation down</source>
        <translation>Dämpfung Downstream</translation>
    </message>
    <message>
        <source>Attenuation up</source>
        <translation>Dämpfung Upstream</translation>
    </message>
    <message>
        <source>Attainable down</source>
        <translation>Erreichbar Downstream</translation>
    </message>
    <message>
        <source>Attainable up</source>
        <translation>Erreichbar Upstream</translation>
    </message>
    <message>
        <source>Sync rate down</source>
        <translation>Sync-Rate Downstream</translation>
    </message>
    <message>
        <source>Sync rate up</source>
        <translation>Sync-Rate Upstream</translation>
    </message>
    <message>
        <source>CRC errors down</source>
        <translation>CRC-Fehler Downstream</translation>
    </message>
    <message>
        <source>CRC errors up</source>
        <translation>CRC-Fehler Upstream</translation>
    </message>
    <message>
        <source>FEC corrections down</source>
        <translation>FEC-Korrekturen Downstream</translation>
    </message>
    <message>
        <source>FEC corrections up</source>
        <translation>FEC-Korrekturen Upstream</translation>
    </message>
    <message>
        <source>Errored seconds</source>
        <translation>Fehlersekunden</translation>
    </message>
    <message>
        <source>Resyncs</source>
        <translation>Neusynchronisierungen</translation>
    </message>
</context>
<context>
    <name>History</name>
    <message>
        <source>Tx [kb/s]</source>
        <translation>Tx [kb/s]</translation>
    </message>
    <message>
        <source>Rx [kb/s]</source>
        <translation>Rx [kb/s]</translation>
    </message>
    <message>
        <source>Outages</source>
        <translation>Ausfälle</translation>
    </message>
    <message>
        <source>Last hour</source>
        <translation>Letzte Stunde</translation>
    </message>
    <message>
        <source>Last day</source>
        <translation>Letzter Tag</translation>
    </message>
    <message>
        <source>Last week</source>
        <translation>Letzte Woche</translation>
    </message>
    <message>
        <source>Last month</source>
        <translation>Letzter Monat</translation>
    </message>
    <message>
        <source>Last year</source>
        <translation>Letztes Jahr</translation>
    </message>
    <message>
        <source>line drop</source>
        <translation>Leitungsabbruch</translation>
    </message>
    <message>
        <source>router unreachable</source>
        <translation>Router nicht erreichbar</translation>
    </message>
    <message>
        <source>connection ended</source>
        <translation>Verbindung beendet</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Beginn</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Ende</translation>
    </message>
    <message>
        <source>Downtime</source>
        <translation>Ausfallzeit</translation>
    </message>
    <message>
        <source>Uptime before</source>
        <translation>Laufzeit davor</translation>
    </message>
    <message>
        <source>Cause</source>
        <translation>Ursache</translation>
    </message>
    <message>
        <source>going on</source>
        <translation>dauert an</translation>
    </message>
    <message>
        <source> (Kestrow not running)</source>
        <translation> (Kestrow lief nicht)</translation>
    </message>
    <message>
        <source>Export CSV</source>
        <translation>CSV exportieren</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>CSV-Dateien (*.csv);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Export CSV...</source>
        <translation>CSV exportieren...</translation>
    </message>
    <message>
        <source>Outages...</source>
        <translation>Ausfälle...</translation>
    </message>
    <message>
        <source>Samples of the span...</source>
        <translation>Messwerte des Zeitraums...</translation>
    </message>
    <message>
        <source>Span:</source>
        <translation>Zeitraum:</translation>
    </message>
    <message>
        <source>line down</source>
        <translation>Leitung aus</translation>
    </message>
    <message>
        <source>wrong password</source>
        <translation>falsches Passwort</translation>
    </message>
    <message>
        <source>Drops: %1    Outages: %2    Down: %3 (longest %4)    Availability: %5    Unwatched: %6</source>
        <translation>Abbrüche: %1    Ausfälle: %2    Aus: %3 (längster %4)    Verfügbarkeit: %5    Unbeobachtet: %6</translation>
    </message>
    <message>
        <source>not watched: %1</source>
        <translation>nicht beobachtet: %1</translation>
    </message>
    <message>
        <source>Rates</source>
        <translation>Raten</translation>
    </message>
    <message>
        <source>SNR margin</source>
        <translation>SNR-Marge</translation>
    </message>
    <message>
        <source>SNR margin down [dB]</source>
        <translation>SNR-Marge Downstream [dB]</translation>
    </message>
    <message>
        <source>SNR margin up [dB]</source>
        <translation>SNR-Marge Upstream [dB]</translation>
    </message>
    <message>
        <source>Attenuation</source>
        <translation>Dämpfung</translation>
    </message>
    <message>
        <source>Attenuation down [dB]</source>
        <translation>Dämpfung Downstream [dB]</translation>
    </message>
    <message>
        <source>Attenuation up [dB]</source>
        <translation>Dämpfung Upstream [dB]</translation>
    </message>
    <message>
        <source>Chart:</source>
        <translation>Diagramm:</translation>
    </message>
</context>
<context>
    <name>Kestrow</name>
    <message>
        <source>Kestrow could not write the autostart entry %1: %2.</source>
        <translation>Kestrow konnte den Autostart-Eintrag %1 nicht schreiben: %2.</translation>
    </message>
    <message>
        <source>Kestrow could not remove the autostart entry %1: %2.</source>
        <translation>Kestrow konnte den Autostart-Eintrag %1 nicht entfernen: %2.</translation>
    </message>
    <message>
        <source>Kestrow: Start at Login</source>
        <translation>Kestrow: Beim Anmelden starten</translation>
    </message>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Kestrow History</source>
        <translation>Kestrow-Verlauf</translation>
    </message>
    <message>
        <source>The History window cannot be shown: </source>
        <translation>Das Verlaufsfenster kann nicht angezeigt werden: </translation>
    </message>
    <message>
        <source> is not the History window module</source>
        <translation> ist nicht das Modul des Verlaufsfensters</translation>
    </message>
    <message>
        <source>Can not establish Telnet connection to Router!</source>
        <translation>Keine Telnet-Verbindung zum Router möglich!</translation>
    </message>
    <message>
        <source>Kestrow Font</source>
        <translation>Kestrow-Schriftart</translation>
    </message>
    <message>
        <source>Another Kestrow (process %1) is using the profile %2 in this directory. This one ends and leaves it alone.</source>
        <translation>Ein anderes Kestrow (Prozess %1) verwendet das Profil %2 in diesem Verzeichnis. Dieses endet und lässt es unberührt.</translation>
    </message>
    <message>
        <source>Another Kestrow is using the profile %2 in this directory. This one ends and leaves it alone.</source>
        <translation>Ein anderes Kestrow verwendet das Profil %2 in diesem Verzeichnis. Dieses endet und lässt es unberührt.</translation>
    </message>
    <message>
        <source>Kestrow is already running</source>
        <translation>Kestrow läuft bereits</translation>
    </message>
    <message>
        <source>Kestrow: settings not saved</source>
        <translation>Kestrow: Einstellungen nicht gespeichert</translation>
    </message>
    <message>
        <source>Logging on</source>
        <translation>Protokoll an</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbruch</translation>
    </message>
    <message>
        <source>Router IP-Address</source>
        <translation>IP-Adresse des Routers</translation>
    </message>
    <message>
        <source>Router Telnet Password</source>
        <translation>Telnet-Passwort des Routers</translation>
    </message>
    <message>
        <source>Kestrow for Linux</source>
        <translation>Kestrow für Linux</translation>
    </message>
    <message>
        <source>ADSL router status at a glance</source>
        <translation>ADSL-Routerstatus auf einen Blick</translation>
    </message>
    <message>
        <source>Free software</source>
        <translation>Freie Software</translation>
    </message>
    <message>
        <source>by the Kestrow developers</source>
        <translation>von den Kestrow-Entwicklern</translation>
    </message>
    <message>
        <source>Kestrow Setup</source>
        <translation>Kestrow-Einstellungen</translation>
    </message>
    <message>
        <source>About Kestrow</source>
        <translation>Über Kestrow</translation>
    </message>
    <message>
        <source>The router address is longer than the 261 characters an address can have (a host name of up to 253 characters and a port). Nothing was changed.</source>
        <translation>Die Router-Adresse ist länger als die 261 Zeichen, die eine Adresse haben kann (ein Hostname mit bis zu 253 Zeichen und ein Port). Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>The password is longer than 63 bytes, the most Kestrow keeps. Nothing was changed.</source>
        <translation>Das Passwort ist länger als 63 Bytes, mehr behält Kestrow nicht. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>Link drops are not logged: cannot write %1 (%2)</source>
        <translation>Leitungsabbrüche werden nicht protokolliert: %1 kann nicht geschrieben werden (%2)</translation>
    </message>
    <message>
        <source>%1. Logging stays on and is tried again at the next drop.</source>
        <translation>%1. Das Protokoll bleibt an und wird beim nächsten Abbruch erneut versucht.</translation>
    </message>
    <message>
        <source>Kestrow: Router.Log</source>
        <translation>Kestrow: Router.Log</translation>
    </message>
    <message>
        <source>Kestrow cannot start at login: the launcher it would run, %1, is not installed (%2). Install Kestrow (its package, or make install), then choose Start at Login again.</source>
        <translation>Kestrow kann nicht beim Anmelden starten: das Startprogramm %1 ist nicht installiert (%2). Installieren Sie Kestrow (sein Paket oder make install) und wählen Sie dann erneut „Beim Anmelden starten“.</translation>
    </message>
    <message>
        <source>~Disconnect</source>
        <translation>~Trennen</translation>
    </message>
    <message>
        <source>~Settings</source>
        <translation>~Einstellungen</translation>
    </message>
    <message>
        <source>~Font...</source>
        <translation>~Schriftart...</translation>
    </message>
    <message>
        <source>~History...</source>
        <translation>~Verlauf...</translation>
    </message>
    <message>
        <source>~Open Router.Log</source>
        <translation>~Router.Log öffnen</translation>
    </message>
    <message>
        <source>~Notify</source>
        <translation>~Benachrichtigen</translation>
    </message>
    <message>
        <source>~Reset Scales</source>
        <translation>Skalen ~zurücksetzen</translation>
    </message>
    <message>
        <source>Stay on ~Top</source>
        <translation>~Immer im Vordergrund</translation>
    </message>
    <message>
        <source>Start at ~Login</source>
        <translation>Beim ~Anmelden starten</translation>
    </message>
    <message>
        <source>~About</source>
        <translation>~Über</translation>
    </message>
    <message>
        <source>~Quit</source>
        <translation>Bee~nden</translation>
    </message>
    <message>
        <source>The router shows no
line quality figures.</source>
        <translation>Der Router zeigt
keine Leitungswerte.</translation>
    </message>
    <message>
        <source>L~ine Details...</source>
        <translation>~Leitungsdetails...</translation>
    </message>
    <message>
        <source>Line Details</source>
        <translation>Leitungsdetails</translation>
    </message>
    <message>
        <source>Built-in menu console</source>
        <translation>Eingebaute Menükonsole</translation>
    </message>
    <message>
        <source>This router type logs in with a user name: enter it. Nothing was changed.</source>
        <translation>Dieser Routertyp meldet sich mit einem Benutzernamen an: Bitte geben Sie ihn ein. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>The user name is longer than 20 bytes, the most Kestrow keeps. Nothing was changed.</source>
        <translation>Der Benutzername ist länger als 20 Bytes, mehr speichert Kestrow nicht. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>Router type</source>
        <translation>Routertyp</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Benutzername</translation>
    </message>
    <message>
        <source>The router&apos;s SSH key is not known yet. Its fingerprint is
%1

Trust this key and connect?</source>
        <translation>Der SSH-Schlüssel des Routers ist noch nicht bekannt. Sein Fingerabdruck ist
%1

Diesem Schlüssel vertrauen und verbinden?</translation>
    </message>
    <message>
        <source>Kestrow: Router Key</source>
        <translation>Kestrow: Router-Schlüssel</translation>
    </message>
    <message>
        <source>The key could not be kept: cannot write %1 (%2)</source>
        <translation>Der Schlüssel konnte nicht gespeichert werden: %1 ist nicht schreibbar (%2)</translation>
    </message>
    <message>
        <source>Kestrow: SSH Key File</source>
        <translation>Kestrow: SSH-Schlüsseldatei</translation>
    </message>
    <message>
        <source>The SSH key file&apos;s name is longer than 1000 bytes or holds a line break: the profile cannot keep it. Nothing was changed.</source>
        <translation>Der Name der SSH-Schlüsseldatei ist länger als 1000 Bytes oder enthält einen Zeilenumbruch: Das Profil kann ihn nicht speichern. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>The SSH key file %1 cannot be read: %2. Choose another one, or empty the field to log in with the password. Nothing was changed.</source>
        <translation>Die SSH-Schlüsseldatei %1 kann nicht gelesen werden: %2. Wählen Sie eine andere oder leeren Sie das Feld, um sich mit dem Passwort anzumelden. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>%1 is a public key. Choose its private key, the file of the same name without .pub. Nothing was changed.</source>
        <translation>%1 ist ein öffentlicher Schlüssel. Wählen Sie den privaten Schlüssel dazu, die gleichnamige Datei ohne .pub. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>%1 is not an SSH private key. Choose another one, or empty the field to log in with the password. Nothing was changed.</source>
        <translation>%1 ist kein privater SSH-Schlüssel. Wählen Sie einen anderen oder leeren Sie das Feld, um sich mit dem Passwort anzumelden. Es wurde nichts geändert.</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
    <message>
        <source>SSH key file</source>
        <translation>SSH-Schlüsseldatei</translation>
    </message>
</context>
<context>
    <name>Notify</name>
    <message>
        <source>Line drop</source>
        <translation>Leitungsabbruch</translation>
    </message>
    <message>
        <source>Router unreachable</source>
        <translation>Router nicht erreichbar</translation>
    </message>
    <message>
        <source>Connection ended</source>
        <translation>Verbindung beendet</translation>
    </message>
    <message>
        <source>%1.</source>
        <translation>%1.</translation>
    </message>
    <message>
        <source>%1. The link had been up %2.</source>
        <translation>%1. Die Leitung war %2 lang verbunden.</translation>
    </message>
    <message>
        <source>Link down</source>
        <translation>Leitung getrennt</translation>
    </message>
    <message>
        <source>Link up again after %1</source>
        <translation>Leitung wieder da nach %1</translation>
    </message>
    <message>
        <source>Line down</source>
        <translation>Leitung aus</translation>
    </message>
    <message>
        <source>Wrong password</source>
        <translation>Falsches Passwort</translation>
    </message>
    <message>
        <source>Cannot reach the router</source>
        <translation>Router nicht erreichbar</translation>
    </message>
    <message>
        <source>The router refused the password: enter it in Settings.</source>
        <translation>Der Router lehnt das Passwort ab: bitte in den Einstellungen eingeben.</translation>
    </message>
    <message>
        <source>The connection to the router ended. The line is not watched meanwhile.</source>
        <translation>Die Verbindung zum Router ist beendet. Die Leitung wird solange nicht beobachtet.</translation>
    </message>
    <message>
        <source>The router does not answer or refuses the connection. The line is not watched meanwhile.</source>
        <translation>Der Router antwortet nicht oder lehnt ab. Die Leitung wird solange nicht beobachtet.</translation>
    </message>
    <message>
        <source>Logged in again after %1</source>
        <translation>Wieder angemeldet nach %1</translation>
    </message>
    <message>
        <source>Router reachable again after %1</source>
        <translation>Router wieder erreichbar nach %1</translation>
    </message>
    <message>
        <source>The line is watched again.</source>
        <translation>Die Leitung wird wieder beobachtet.</translation>
    </message>
</context>
<context>
    <name>Panel</name>
    <message>
        <source>Tx [kb/s]:</source>
        <translation>Tx [kb/s]:</translation>
    </message>
    <message>
        <source>Rx [kb/s]:</source>
        <translation>Rx [kb/s]:</translation>
    </message>
    <message>
        <source>Uptime:</source>
        <translation>Laufzeit:</translation>
    </message>
    <message>
        <source>IP Addr:</source>
        <translation>IP-Adr.:</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Status:</translation>
    </message>
</context>
<context>
    <name>Status</name>
    <message>
        <source>Connect Router...</source>
        <translation>Verbinde Router...</translation>
    </message>
    <message>
        <source>Send Pass...</source>
        <translation>Sende Passwort...</translation>
    </message>
    <message>
        <source>No Router</source>
        <translation>Kein Router</translation>
    </message>
    <message>
        <source>Bad Address</source>
        <translation>Falsche Adresse</translation>
    </message>
    <message>
        <source>Router Closed</source>
        <translation>Router beendet</translation>
    </message>
    <message>
        <source>Router Silent</source>
        <translation>Router stumm</translation>
    </message>
    <message>
        <source>Wrong Password</source>
        <translation>Falsches Passwort</translation>
    </message>
    <message>
        <source>Login Timed Out</source>
        <translation>Login-Frist um</translation>
    </message>
    <message>
        <source>Keyring...</source>
        <translation>Schlüsselbund...</translation>
    </message>
    <message>
        <source>Keyring locked</source>
        <translation>Schlüsselbund zu</translation>
    </message>
    <message>
        <source>Keyring failed</source>
        <translation>Schlüsselbund-Fehler</translation>
    </message>
    <message>
        <source>No Update %1s</source>
        <translation>Kein Update %1s</translation>
    </message>
    <message>
        <source>Not Set Up</source>
        <translation>Nicht eingerichtet</translation>
    </message>
    <message>
        <source>Router Refused</source>
        <translation>Router lehnt ab</translation>
    </message>
    <message>
        <source>Host Key Unknown</source>
        <translation>Hostkey unbekannt</translation>
    </message>
    <message>
        <source>Host Key Changed</source>
        <translation>Hostkey geändert</translation>
    </message>
</context>
<context>
    <name>winsys</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
</context>
</TS>
