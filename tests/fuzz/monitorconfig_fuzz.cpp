// Fuzz target for the monitor's config mapping: the whole input is the text of
// a TOML config, mapped by ParseConfigText (what LoadConfigFile does with the
// text it read) as the config "monitor.toml" of a private directory.
//
// Per input:
//   - a router list or an error, never both, never neither: on success the
//     error stays empty and the list is not; on failure the list is as it was
//     and the error is "FILE:LINE: problem" or "FILE: problem", FILE the path
//     given and LINE within the input's lines;
//   - every accepted router has a good name (unique in the list), an address
//     CheckRouterAddress takes, no NUL in any of its texts, and exactly what
//     its [[router]] table says, as read here from the same TOML tree:
//     name, address, log, log_path (or the default "Router-NAME.Log"), and
//     the password the named file or credential holds;
//   - an accepted router's router_type is its table's ("builtin" as ""), with
//     that type's definition (of the private routers folder) when it has one,
//     and a user name when the definition logs in with one;
//   - an error holds no control character (they are written as "\xNN");
//   - no password of the files below appears in an error, unless the config
//     itself spells it;
//   - mapping the same text again gives the same result.
//
// Files: a private directory under TMPDIR (else /dev/shm or /tmp) holds
// password files of every kind (good, CR LF, no line end, empty,
// readable by others, too long, two lines, one in a subdirectory) and a
// credentials directory. Paths in a config are taken relative to the config's
// directory, so a relative path without ".." stays inside the private
// directory; an input whose password_file is absolute or climbs with ".." is
// not run (and not kept in the corpus), so the fuzzer never reads a file of
// the machine. Credential names cannot leave their directory: the mapping
// takes plain file names only, and the target checks that too.
// A broken invariant traps, so libFuzzer reports it like a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "monitor/config.h"
#include "status/definition.h"
#include "fuzz_dir.h"

namespace {

#define CHECK(cond) \
    do {            \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// A password file or credential the private directory holds.
struct PasswordFile {
    const char* name;      // relative to the private directory
    const char* content;
    mode_t mode;
    const char* password;  // what the mapping takes from it; null: it refuses the file
};

// Two lines of 65 bytes, past the 63 a password may hold (kPasswordMax), so
// that the files holding them must be refused.
#define LONG_PASSWORD "Qz7long-pw-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#define LONG_CREDENTIAL "Qz7cred-long-yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"
static_assert(sizeof LONG_PASSWORD - 1 > kPasswordMax && sizeof LONG_CREDENTIAL - 1 > kPasswordMax,
              "the long files hold more than a password may");

// Every line of these files is a password-like text of at least 6 bytes that
// no seed holds, so that one seen in an error came from a file.
constexpr PasswordFile kFiles[] = {
    {"pw", "Qz7good-pw\n", 0600, "Qz7good-pw"},
    {"pw-crlf", "Qz7crlf-pw\r\n", 0400, "Qz7crlf-pw"},
    {"pw-bare", "Qz7bare-pw", 0600, "Qz7bare-pw"},
    {"pw-empty", "", 0600, ""},
    {"pw-open", "Qz7open-pw\n", 0644, nullptr},
    {"pw-long", LONG_PASSWORD "\n", 0600, nullptr},
    {"pw-lines", "Qz7two\nQz7lines\n", 0600, nullptr},
    {"sub/pw", "Qz7sub-pw\n", 0600, "Qz7sub-pw"},
    {"creds/home", "Qz7cred-home\n", 0400, "Qz7cred-home"},
    {"creds/long", LONG_CREDENTIAL "\n", 0400, nullptr},
};
// The lines of the files above, none of which an error may show.
constexpr const char* kSecrets[] = {"Qz7good-pw", "Qz7crlf-pw", "Qz7bare-pw", "Qz7open-pw",
                                    LONG_PASSWORD, "Qz7two", "Qz7lines", "Qz7sub-pw",
                                    "Qz7cred-home", LONG_CREDENTIAL};

std::string g_dir;     // private directory of this process
std::string g_config;  // g_dir + "/monitor.toml", the config's name (never written)
std::string g_creds;   // g_dir + "/creds"

// The router definitions of the private routers folder: one that logs in with a
// user name, one that does not, one broken.
struct DefinitionFile {
    const char* name;
    const char* text;
};
constexpr char kDefFields[] =
    "[fields]\nstatus = { pattern = '^S=(.*)' }\ntx_rate = { pattern = '^T=(.*)' }\n"
    "rx_rate = { pattern = '^R=(.*)' }\nuptime = { pattern = '^U=(.*)' }\nwan_ip = { pattern = '^I=(.*)' }\n";
const std::string kDefCommand = std::string("[status]\nmode = \"command\"\ncommand = \"st\"\nprompt = '> $'\n") + kDefFields;
const DefinitionFile kDefinitions[] = {
    {"withuser", nullptr},
    {"nouser", nullptr},
    {"broken", "[status]\nmode = 1\n"},
};
std::string DefinitionText(const DefinitionFile& d) {
    if (d.text) return d.text;
    if (std::strcmp(d.name, "withuser") == 0) return "[[login.step]]\nwait = 'ogin:'\nsend = \"user\"\n" + kDefCommand;
    return kDefCommand;
}
std::vector<std::string> g_definition_folders;   // the private routers folder

void RemoveDir() {
    if (g_dir.empty()) return;
    for (const DefinitionFile& d : kDefinitions) unlink((g_dir + "/routers/" + d.name + ".toml").c_str());
    rmdir((g_dir + "/routers").c_str());
    for (const PasswordFile& f : kFiles) unlink((g_dir + "/" + f.name).c_str());
    rmdir((g_dir + "/sub").c_str());
    rmdir(g_creds.c_str());
    rmdir(g_dir.c_str());
}

void WriteFile(const std::string& path, const void* data, size_t size, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    CHECK(fd >= 0);
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, p + done, size - done);
        CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    CHECK(fchmod(fd, mode) == 0);  // not the umask's
    CHECK(close(fd) == 0);
}

// `path` without "." and empty components; false when it is absolute or has a
// ".." component, so that it could name something outside the private directory.
bool InsideDir(std::string_view path, std::string* normal) {
    if (!path.empty() && path[0] == '/') return false;
    normal->clear();
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (part == "..") return false;
        if (!part.empty() && part != ".") {
            if (!normal->empty()) normal->push_back('/');
            normal->append(part);
        }
        at = end + 1;
    }
    return true;
}

// The password the mapping must have taken for a file or credential `name`
// (relative to the private directory); null when it must have refused it.
const char* PasswordOf(const std::string& name) {
    for (const PasswordFile& f : kFiles)
        if (name == f.name) return f.password;
    return nullptr;
}

// The text the C library sees of a string: up to its first NUL.
std::string_view CText(const std::string& s) { return std::string_view(s.c_str()); }

// Whether any key or string of the tree holds `needle`.
bool TreeHolds(const toml::node& node, std::string_view needle) {
    if (const toml::table* t = node.as_table()) {
        for (auto&& [key, value] : *t)
            if (key.str().find(needle) != std::string_view::npos || TreeHolds(value, needle)) return true;
    } else if (const toml::array* a = node.as_array()) {
        for (const toml::node& v : *a)
            if (TreeHolds(v, needle)) return true;
    } else if (const toml::value<std::string>* s = node.as_string()) {
        return s->get().find(needle) != std::string::npos;
    }
    return false;
}

// The [[router]] tables as the mapping reads them: the top-level "router"
// array's tables; empty when there is none.
std::vector<const toml::table*> RouterTables(const toml::table& root) {
    std::vector<const toml::table*> out;
    for (auto&& [key, value] : root) {
        if (key.str() != "router" || !value.is_array()) continue;
        for (const toml::node& n : *value.as_array())
            if (const toml::table* t = n.as_table()) out.push_back(t);
    }
    return out;
}

// A string value of `t`, or null.
const std::string* StringOf(const toml::table& t, std::string_view key) {
    const toml::node* n = t.get(key);
    return n && n->is_string() ? &n->as_string()->get() : nullptr;
}

// False when a table names a password file outside the private directory.
bool PathsStayInside(const std::vector<const toml::table*>& tables) {
    std::string normal;
    for (const toml::table* t : tables) {
        const std::string* p = StringOf(*t, "password_file");
        if (p && !InsideDir(CText(*p), &normal)) return false;
    }
    return true;
}

// The error's line number: "FILE:LINE: problem" gives LINE, "FILE: problem" 0.
// Traps when the error has neither form.
unsigned long ErrorLine(const std::string& error) {
    CHECK(error.compare(0, g_config.size(), g_config) == 0);
    const size_t at = g_config.size();
    CHECK(error.size() > at + 2);
    if (error[at] == ':' && error[at + 1] == ' ') return 0;
    CHECK(error[at] == ':');
    size_t end = at + 1;
    while (end < error.size() && error[end] >= '0' && error[end] <= '9') ++end;
    CHECK(end > at + 1 && end - at - 1 <= 9);  // a line number of at most 9 digits
    CHECK(error.compare(end, 2, ": ") == 0);
    const unsigned long line = std::strtoul(error.c_str() + at + 1, nullptr, 10);
    CHECK(line >= 1);
    return line;
}

// One accepted router against its table.
void CheckRouter(const RouterConfig& r, const toml::table& t) {
    const std::string* name = StringOf(t, "name");
    const std::string* address = StringOf(t, "address");
    CHECK(name && *name == r.name);
    CHECK(address && *address == r.address);
    CHECK(!r.name.empty() && r.name.size() <= kRouterNameMax && r.name[0] != '.');
    for (unsigned char c : r.name) CHECK(std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':');
    CHECK(CheckRouterAddress(r.address).empty());
    // A NUL would make the file or host used differ from the one written.
    CHECK(r.address.find('\0') == std::string::npos);
    CHECK(r.log_path.find('\0') == std::string::npos);

    const toml::node* log = t.get("log");
    CHECK(r.log == (log && log->value_or(false)));
    const std::string* log_path = StringOf(t, "log_path");
    CHECK(r.log_path == (log_path ? *log_path : "Router-" + r.name + ".Log"));

    CHECK(std::memchr(r.password.text, 0, sizeof r.password.text) != nullptr);
    const std::string* file = StringOf(t, "password_file");
    const std::string* credential = StringOf(t, "password_credential");
    CHECK((file != nullptr) != (credential != nullptr));
    std::string named;
    if (file) {
        CHECK(file->find('\0') == std::string::npos);
        CHECK(InsideDir(*file, &named));
    } else {
        CHECK(credential->find('\0') == std::string::npos);
        CHECK(credential->find('/') == std::string::npos);
        named = "creds/" + *credential;
    }
    const char* password = PasswordOf(named);
    CHECK(password != nullptr);
    CHECK(std::strcmp(r.password.text, password) == 0);

    const std::string* type = StringOf(t, "router_type");
    const std::string want = type && *type != "builtin" ? *type : "";
    CHECK(r.router_type == want);
    CHECK(want.empty() || (r.def && r.def->name == want && (want == "withuser" || want == "nouser")));
    if (r.def && r.def->needs_user) CHECK(!r.user.empty());
    const std::string* user = StringOf(t, "user");
    CHECK(r.user == (user ? *user : ""));
}

bool SameRouters(const std::vector<RouterConfig>& a, const std::vector<RouterConfig>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].address != b[i].address || a[i].log != b[i].log ||
            a[i].router_type != b[i].router_type || a[i].user != b[i].user ||
            a[i].log_path != b[i].log_path ||
            std::memcmp(a[i].password.text, b[i].password.text, sizeof a[i].password.text) != 0)
            return false;
    }
    return true;
}

// A list the mapping must leave alone when it fails.
std::vector<RouterConfig> Untouched() {
    std::vector<RouterConfig> v(1);
    v[0].name = "untouched";
    return v;
}

struct Outcome {
    bool ok;
    std::vector<RouterConfig> routers;
    std::string error;
};

Outcome Map(std::string_view text, const ConfigEnv& env) {
    Outcome o{false, Untouched(), ""};
    o.ok = ParseConfigText(g_config, text, env, &o.routers, &o.error);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = MakeFuzzDir("monitorconfig");
    g_config = g_dir + "/monitor.toml";
    g_creds = g_dir + "/creds";
    std::atexit(RemoveDir);
    if (mkdir((g_dir + "/sub").c_str(), 0700) != 0 || mkdir(g_creds.c_str(), 0700) != 0) {
        std::perror("monitorconfig fuzz: mkdir");
        std::abort();
    }
    for (const PasswordFile& f : kFiles)
        WriteFile(g_dir + "/" + f.name, f.content, std::strlen(f.content), f.mode);
    if (mkdir((g_dir + "/routers").c_str(), 0700) != 0) {
        std::perror("monitorconfig fuzz: mkdir");
        std::abort();
    }
    for (const DefinitionFile& d : kDefinitions) {
        const std::string text = DefinitionText(d);
        WriteFile(g_dir + "/routers/" + d.name + ".toml", text.data(), text.size(), 0600);
    }
    g_definition_folders = {g_dir + "/routers"};
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The same tree the mapping builds, read first to keep its file reads inside.
    bool parsed = false;
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(g_config));
        parsed = true;
    } catch (const toml::parse_error&) {
    }
    const std::vector<const toml::table*> tables = RouterTables(root);
    if (parsed && !PathsStayInside(tables)) return -1;

    ConfigEnv env;
    env.credentials_dir = g_creds.c_str();
    env.definition_folders = &g_definition_folders;
    const Outcome first = Map(text, env);

    if (first.ok) {
        CHECK(parsed);
        CHECK(first.error.empty());
        CHECK(!first.routers.empty() && first.routers.size() == tables.size());
        std::set<std::string> names;
        for (size_t i = 0; i < tables.size(); ++i) {
            CheckRouter(first.routers[i], *tables[i]);
            CHECK(names.insert(first.routers[i].name).second);
        }
    } else {
        CHECK(!first.error.empty());
        CHECK(first.routers.size() == 1 && first.routers[0].name == "untouched");
        size_t lines = 1;
        for (char c : text) lines += c == '\n';
        CHECK(ErrorLine(first.error) <= lines);
        // One printable line: control characters of the config come out escaped.
        for (unsigned char c : first.error) CHECK(c >= 0x20 && c != 0x7f);
        // A password seen in an error came from a file, unless the config spells it.
        for (const char* secret : kSecrets) {
            if (parsed && text.find(secret) == std::string_view::npos && !TreeHolds(root, secret))
                CHECK(first.error.find(secret) == std::string::npos);
        }
    }

    const Outcome again = Map(text, env);
    CHECK(again.ok == first.ok && again.error == first.error && SameRouters(again.routers, first.routers));
    return 0;
}
