<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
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
        <source>Drops: %1    Outages: %2    Down: %3 (longest %4)    Availability: %5</source>
        <translation>Abbrüche: %1    Ausfälle: %2    Ausgefallen: %3 (längster %4)    Verfügbarkeit: %5</translation>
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
        <source>Disconnect</source>
        <translation>Trennen</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Font...</source>
        <translation>Schriftart...</translation>
    </message>
    <message>
        <source>History...</source>
        <translation>Verlauf...</translation>
    </message>
    <message>
        <source>Notify</source>
        <translation>Benachrichtigen</translation>
    </message>
    <message>
        <source>Reset Scales</source>
        <translation>Skalen zurücksetzen</translation>
    </message>
    <message>
        <source>Stay on Top</source>
        <translation>Immer im Vordergrund</translation>
    </message>
    <message>
        <source>Start at Login</source>
        <translation>Beim Anmelden starten</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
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
        <source>Router refused</source>
        <translation>Router lehnt ab</translation>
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
</context>
<context>
    <name>winsys</name>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
</context>
</TS>
