// A small command-mode definition for the tests: user name and password, a
// "key = value" status answer behind a pager, and a few figures.
#pragma once

constexpr char kCommandDef[] = R"(
name = "Test command console"
disconnect = "exit"

[login]
wrong_password = ['(?i)login incorrect']

[[login.step]]
wait = '(?i)login:'
send = "user"

[[login.step]]
wait = '(?i)password:'
send = "password"
timeout = 5

[status]
mode = "command"
command = "dsl status"
prompt = '^dsl> ?$'
every = 10
pager = '^--More--'
pager_key = "space"

[fields]
status = { pattern = '^Status\s*=\s*(\S+)', up = ["Showtime"], down = ["Idle"] }
tx_rate = { pattern = '^Up rate\s*=\s*([0-9.]+)', unit = "kbps" }
rx_rate = { pattern = '^Down rate\s*=\s*([0-9.]+)', unit = "Mbps" }
uptime = { pattern = '^Uptime\s*=\s*(.+)', format = "units" }
wan_ip = { pattern = '^IP\s*=\s*(\S+)' }

[figures]
snr_margin_down = { pattern = '^SNR down\s*=\s*(-?[0-9.]+)', unit = "dB" }
crc_down = { pattern = '^CRC down\s*=\s*([0-9]+)', unit = "count" }
errored_seconds = { pattern = '^ES\s*=\s*([0-9]+)', unit = "seconds" }
)";
