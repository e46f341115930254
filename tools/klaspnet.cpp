// klaspnet - command-line front end of the ASPNET listing source.
//
// The tool is a host like any other: it links the plug-in module and talks to
// it only through its exported functions, installs the libcurl transport with
// klaspnet_set_io and binds its HTTP extension with klaspnet_bind_http. It
// prints the library's results as tables (or as the library's own JSON with
// --json) and leaves with 0, or with 10 + (-code) when an operation fails.
#include <yyjson.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "common/wipe.h"
#include "klaspnet/klaspnet.h"
#include "transport/curl_transport.h"

#if defined(_WIN32)
#  include <conio.h>
#else
#  include <fcntl.h>
#  include <termios.h>
#  include <unistd.h>
#endif

namespace {

constexpr int k_exit_usage = 2;
constexpr int k_exit_local = 3; // a local file, the terminal or memory failed
constexpr int32_t k_out_len = 4 << 20;

int exit_for(int32_t code) { return code < 0 ? 10 - code : 0; }

// ---- command line -----------------------------------------------------------

struct options {
    const char *cmd = nullptr;
    const char *pos[3] = {};
    int npos = 0;
    bool json = false;
    bool urls = false;
    bool plain_io = false;
    bool builtin = false;
    bool help = false;
    const char *date_order = nullptr;
    const char *user = nullptr;
    const char *password_file = nullptr;
    const char *page_url = nullptr;
};

const char k_usage[] = "usage: klaspnet COMMAND [OPTIONS] ARGS...\n"
                       "\n"
                       "Browse the directory-listing pages of nginx, Apache httpd and ASP.NET Core\n"
                       "servers through the ASPNET listing source.\n"
                       "\n"
                       "commands:\n"
                       "  list URL [FOLDER]          list the root URL or a folder below it\n"
                       "  validate URL               check a root URL: listing, Range probe, proposed settings\n"
                       "  stat URL PATH              size of a file, learned through a one-byte Range request\n"
                       "  stream-url URL PATH        the URL a player fetches for a file\n"
                       "  parse FILE|- --url PAGE_URL  read a listing page held locally (no network)\n"
                       "\n"
                       "Run 'klaspnet COMMAND --help' for the options of a command.\n"
                       "Exit status: 0 success, 2 usage, 3 local failure, 10 + n for library code -n.\n";

const char k_common_opts[] = "  --json               print the library's result JSON unchanged\n"
                             "  --date-order ORDER   dmy or mdy: how to read dates such as 03/04/2024 that\n"
                             "                       the page itself leaves ambiguous\n"
                             "  --user NAME          user name for Basic authentication (instead of URL userinfo)\n"
                             "  --password-file FILE read the password from the first line of FILE; without it\n"
                             "                       the password is asked on the terminal (no echo)\n"
                             "  --plain-io           use the transport without its HTTP extension: libcurl\n"
                             "                       follows redirects, no Range requests\n"
                             "  --builtin-curl       use the module's own default transport (klaspnet_use_curl)\n"
                             "  -h, --help           this text\n"
                             "\n"
                             "Credentials come from the URL (http://user:password@host/...) or --user; they\n"
                             "are never printed.\n";

struct command_help {
    const char *name;
    int min_pos;
    int max_pos;
    const char *text;
};

constexpr command_help k_commands[] = {
    {"list", 1, 2,
     "usage: klaspnet list URL [FOLDER] [--urls] [OPTIONS]\n"
     "\n"
     "Lists the folder FOLDER (a path below URL such as Music/Jazz; the root when\n"
     "absent) as a table: type, exact size, size for people, modification time in\n"
     "UTC, name (and with --urls the item's URL), then a summary line.\n"
     "  --urls               show each item's URL\n"},
    {"validate", 1, 1,
     "usage: klaspnet validate URL [OPTIONS]\n"
     "\n"
     "Fetches the root listing, probes its first file with a one-byte Range request\n"
     "and prints the findings and the settings the source proposes to store.\n"},
    {"stat", 2, 2,
     "usage: klaspnet stat URL PATH [OPTIONS]\n"
     "\n"
     "Reports the size of the file PATH (below URL) from a one-byte Range request.\n"},
    {"stream-url", 2, 2,
     "usage: klaspnet stream-url URL PATH [OPTIONS]\n"
     "\n"
     "Prints the URL a player fetches for the file PATH and whether it needs an\n"
     "Authorization header (the header itself is never printed).\n"},
    {"parse", 1, 1,
     "usage: klaspnet parse FILE|- --url PAGE_URL [--json]\n"
     "\n"
     "Parses a listing page saved in FILE (- reads standard input) as if it had come\n"
     "from PAGE_URL, without any network access.\n"
     "  --url PAGE_URL       the absolute http(s) URL the page came from (required)\n"},
};

const command_help *find_command(const char *name)
{
    for (const command_help &c : k_commands)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

void print_command_help(const command_help &c, FILE *to)
{
    std::fputs(c.text, to);
    if (std::strcmp(c.name, "parse") != 0) {
        std::fputs("\noptions:\n", to);
        std::fputs(k_common_opts, to);
    }
}

// 0 to go on, or an exit status (after printing help or a usage error).
int parse_args(int argc, char **argv, options &o)
{
    if (argc < 2) {
        std::fputs(k_usage, stderr);
        return k_exit_usage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        if (argc > 2 && find_command(argv[2])) {
            print_command_help(*find_command(argv[2]), stdout);
            return -1;
        }
        std::fputs(k_usage, stdout);
        return -1;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("klaspnet %s (module runtime type %s)\n", klaspnet_version(), klaspnet_runtime_type());
        return -1;
    }
    const command_help *c = find_command(argv[1]);
    if (!c) {
        std::fprintf(stderr, "klaspnet: unknown command '%s'\n\n%s", argv[1], k_usage);
        return k_exit_usage;
    }
    o.cmd = c->name;
    bool only_pos = false;
    for (int i = 2; i < argc; i++) {
        const char *a = argv[i];
        auto value = [&](const char *&dst) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "klaspnet %s: option %s needs a value\n", o.cmd, a);
                return false;
            }
            dst = argv[++i];
            return true;
        };
        if (!only_pos && a[0] == '-' && a[1] != '\0') {
            if (!std::strcmp(a, "--"))
                only_pos = true;
            else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help"))
                o.help = true;
            else if (!std::strcmp(a, "--json"))
                o.json = true;
            else if (!std::strcmp(a, "--urls") && !std::strcmp(o.cmd, "list"))
                o.urls = true;
            else if (!std::strcmp(a, "--plain-io"))
                o.plain_io = true;
            else if (!std::strcmp(a, "--builtin-curl"))
                o.builtin = true;
            else if (!std::strcmp(a, "--date-order")) {
                if (!value(o.date_order)) return k_exit_usage;
                if (std::strcmp(o.date_order, "dmy") && std::strcmp(o.date_order, "mdy")) {
                    std::fprintf(stderr, "klaspnet %s: --date-order takes dmy or mdy\n", o.cmd);
                    return k_exit_usage;
                }
            } else if (!std::strcmp(a, "--user")) {
                if (!value(o.user)) return k_exit_usage;
            } else if (!std::strcmp(a, "--password-file")) {
                if (!value(o.password_file)) return k_exit_usage;
            } else if (!std::strcmp(a, "--url") && !std::strcmp(o.cmd, "parse")) {
                if (!value(o.page_url)) return k_exit_usage;
            } else {
                std::fprintf(stderr, "klaspnet %s: unknown option %s (see klaspnet %s --help)\n", o.cmd, a, o.cmd);
                return k_exit_usage;
            }
            continue;
        }
        if (o.npos >= c->max_pos) {
            std::fprintf(stderr, "klaspnet %s: too many arguments (see klaspnet %s --help)\n", o.cmd, o.cmd);
            return k_exit_usage;
        }
        o.pos[o.npos++] = a;
    }
    if (o.help) {
        print_command_help(*c, stdout);
        return -1;
    }
    if (o.npos < c->min_pos) {
        std::fprintf(stderr, "klaspnet %s: missing arguments\n\n", o.cmd);
        print_command_help(*c, stderr);
        return k_exit_usage;
    }
    if (!std::strcmp(o.cmd, "parse") && !o.page_url) {
        std::fprintf(stderr, "klaspnet parse: --url PAGE_URL is required\n");
        return k_exit_usage;
    }
    if (o.password_file && !o.user) {
        std::fprintf(stderr, "klaspnet %s: --password-file needs --user\n", o.cmd);
        return k_exit_usage;
    }
    return 0;
}

// ---- secrets ----------------------------------------------------------------

// Reads the first line of a file, or of the terminal with echo off.
char *read_line(FILE *f)
{
    size_t cap = 128, len = 0;
    char *s = static_cast<char *>(std::malloc(cap));
    if (!s) return nullptr;
    int ch;
    while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
        if (len + 2 > cap) {
            char *n = static_cast<char *>(std::malloc(cap * 2));
            if (!n) {
                klaspnet_wipe(s, cap);
                std::free(s);
                return nullptr;
            }
            std::memcpy(n, s, len);
            klaspnet_wipe(s, cap);
            std::free(s);
            s = n;
            cap *= 2;
        }
        s[len++] = static_cast<char>(ch);
    }
    if (len > 0 && s[len - 1] == '\r') len--;
    s[len] = '\0';
    return s;
}

char *read_password_file(const char *path)
{
    FILE *f = std::strcmp(path, "-") ? std::fopen(path, "rb") : stdin;
    if (!f) {
        std::fprintf(stderr, "klaspnet: cannot open password file %s\n", path);
        return nullptr;
    }
    char *s = read_line(f);
    if (f != stdin) std::fclose(f);
    return s;
}

char *read_password_tty(const char *user)
{
#if defined(_WIN32)
    std::fprintf(stderr, "Password for %s: ", user);
    size_t cap = 256, len = 0;
    char *s = static_cast<char *>(std::calloc(cap, 1));
    if (!s) return nullptr;
    for (int ch; (ch = _getch()) != '\r' && ch != '\n' && ch != EOF;)
        if (len + 1 < cap) s[len++] = static_cast<char>(ch);
    std::fputc('\n', stderr);
    return s;
#else
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "klaspnet: no terminal to ask the password on; use --password-file\n");
        return nullptr;
    }
    FILE *tty = fdopen(fd, "r+");
    if (!tty) {
        close(fd);
        return nullptr;
    }
    termios old{};
    bool restore = tcgetattr(fd, &old) == 0;
    if (restore) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fprintf(tty, "Password for %s: ", user);
    std::fflush(tty);
    char *s = read_line(tty);
    if (restore) tcsetattr(fd, TCSAFLUSH, &old);
    std::fclose(tty);
    return s;
#endif
}

// ---- settings ---------------------------------------------------------------

// The URL with the userinfo user:password in place of any it carried.
char *url_with_credentials(const char *url, const char *user, const char *password)
{
    const char *sep = std::strstr(url, "://");
    if (!sep) return nullptr; // the library reports the scheme; keep the URL as it is
    const char *auth = sep + 3;
    size_t auth_len = std::strcspn(auth, "/?#");
    const char *at = nullptr;
    for (size_t i = 0; i < auth_len; i++)
        if (auth[i] == '@') at = auth + i;
    const char *host = at ? at + 1 : auth;
    using namespace klaspnet::text;
    const size_t nu = std::strlen(user), np = std::strlen(password), rest = std::strlen(host);
    const size_t head = static_cast<size_t>(auth - url);
    const size_t cap = head + pct_encoded_size(user, nu, k_keep_unreserved) +
                       pct_encoded_size(password, np, k_keep_unreserved) + rest + 3;
    char *out = static_cast<char *>(std::malloc(cap));
    if (!out) return nullptr;
    std::memcpy(out, url, head);
    char *o = pct_encode_to(out + head, user, nu, k_keep_unreserved);
    *o++ = ':';
    o = pct_encode_to(o, password, np, k_keep_unreserved);
    *o++ = '@';
    std::memcpy(o, host, rest + 1);
    return out;
}

// {"URL":url,"DateOrder":order}; every block that held the URL is wiped.
char *settings_json(const char *url, const char *date_order)
{
    yyjson_mut_doc *doc = yyjson_mut_doc_new(klaspnet_wipe_alc());
    if (!doc) return nullptr;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_str(doc, root, "URL", url); // referenced, not copied
    if (date_order) yyjson_mut_obj_add_str(doc, root, "DateOrder", date_order);
    size_t len = 0;
    char *text = yyjson_mut_write_opts(doc, 0, klaspnet_wipe_alc(), &len, nullptr);
    yyjson_mut_doc_free(doc);
    if (!text) return nullptr;
    char *plain = static_cast<char *>(std::malloc(len + 1));
    if (plain) std::memcpy(plain, text, len + 1);
    klaspnet_wipe_alc()->free(nullptr, text);
    return plain;
}

char *entry_json(const char *path)
{
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) return nullptr;
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_str(doc, root, "path", path);
    yyjson_mut_obj_add_bool(doc, root, "folder", false);
    char *text = yyjson_mut_write(doc, 0, nullptr);
    yyjson_mut_doc_free(doc);
    return text;
}

// ---- formatting -------------------------------------------------------------

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) y++;
}

void format_time(int64_t ms, char *out, size_t n)
{
    if (ms < 0) {
        std::snprintf(out, n, "-");
        return;
    }
    int64_t secs = ms / 1000;
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    std::snprintf(out, n, "%04" PRId64 "-%02u-%02uT%02d:%02d:%02dZ", y, m, d, static_cast<int>(rem / 3600),
                  static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
}

void format_human(int64_t size, char *out, size_t n)
{
    if (size < 0) {
        std::snprintf(out, n, "-");
        return;
    }
    if (size < 1024) {
        std::snprintf(out, n, "%" PRId64 " B", size);
        return;
    }
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = static_cast<double>(size) / 1024.0;
    int u = 0;
    while (v >= 1024.0 && u < 5) {
        v /= 1024.0;
        u++;
    }
    std::snprintf(out, n, "%.1f %s", v, units[u]);
}

void format_size(int64_t size, char *out, size_t n)
{
    if (size < 0)
        std::snprintf(out, n, "-");
    else
        std::snprintf(out, n, "%" PRId64, size);
}

const char *str_of(yyjson_val *obj, const char *key, const char *dflt = "")
{
    const char *s = yyjson_get_str(yyjson_obj_get(obj, key));
    return s ? s : dflt;
}

int64_t int_of(yyjson_val *obj, const char *key, int64_t dflt = -1)
{
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_int(v) ? yyjson_get_sint(v) : dflt;
}

void print_items(yyjson_val *items, bool urls)
{
    std::printf("%-4s %15s %10s  %-20s  %s\n", "TYPE", "SIZE", "HUMAN", "MODIFIED (UTC)", "NAME");
    size_t idx, max;
    yyjson_val *it;
    yyjson_arr_foreach(items, idx, max, it)
    {
        bool folder = yyjson_get_bool(yyjson_obj_get(it, "folder"));
        int64_t size = int_of(it, "size");
        char exact[32], human[32], when[40];
        format_size(size, exact, sizeof exact);
        format_human(size, human, sizeof human);
        format_time(int_of(it, "mtime_ms"), when, sizeof when);
        std::printf("%-4s %15s %10s  %-20s  %s%s", folder ? "dir" : "file", exact, human, when, str_of(it, "name"),
                    folder ? "/" : "");
        if (urls) std::printf("  %s", str_of(it, "url"));
        std::putchar('\n');
    }
}

void print_listing_summary(yyjson_val *doc, bool with_fetch)
{
    std::printf("%s %s listing, date order %s, %" PRId64 " entries, %" PRId64 " rejected, %" PRId64 " skipped",
                str_of(doc, "dialect", "?"), str_of(doc, "variant", "?"), str_of(doc, "date_order", "?"),
                int_of(doc, "count", 0), int_of(doc, "rejected", 0), int_of(doc, "skipped", 0));
    if (with_fetch) {
        int64_t redirects = int_of(doc, "redirects");
        if (redirects < 0)
            std::printf(", redirects not visible (%s)", str_of(doc, "transport", "velkaron_io"));
        else
            std::printf(", %" PRId64 " redirect%s", redirects, redirects == 1 ? "" : "s");
        std::printf(", final URL %s", str_of(doc, "final_url"));
    }
    std::putchar('\n');
}

// ---- commands ---------------------------------------------------------------

struct run_state {
    char *settings = nullptr; // holds the credentials when there are any
    char *out = nullptr;      // the operation's output buffer
};

void release(run_state &s)
{
    klaspnet_free_secret(s.settings);
    if (s.out) {
        klaspnet_wipe(s.out, static_cast<size_t>(k_out_len)); // a stream-url answer holds the Authorization header
        std::free(s.out);
    }
}

// Installs the libcurl transport the way a host does: its record through
// klaspnet_set_io, its extension bound through klaspnet_bind_http.
int install_transport(const options &o)
{
    if (o.builtin) {
        int32_t rc = klaspnet_use_curl();
        if (rc != KLASPNET_OK) {
            std::fprintf(stderr, "klaspnet: this module has no built-in default transport\n");
            return exit_for(rc);
        }
        return 0;
    }
    const velkaron_io *io = klaspnet_curl_io();
    int32_t rc = klaspnet_set_io(io);
    if (rc == KLASPNET_OK) rc = klaspnet_bind_http(io, o.plain_io ? nullptr : klaspnet_curl_http());
    if (rc != KLASPNET_OK) {
        std::fprintf(stderr, "klaspnet: cannot install the transport (code %d)\n", rc);
        return exit_for(rc);
    }
    return 0;
}

int build_settings(const options &o, run_state &s)
{
    const char *url = o.pos[0];
    char *with_creds = nullptr;
    if (o.user) {
        char *password = o.password_file ? read_password_file(o.password_file) : read_password_tty(o.user);
        if (!password) return k_exit_local;
        with_creds = url_with_credentials(url, o.user, password);
        klaspnet_free_secret(password);
        if (!with_creds) {
            std::fprintf(stderr, "klaspnet: URL has no scheme (http:// or https://)\n");
            return k_exit_usage;
        }
        url = with_creds;
    }
    s.settings = settings_json(url, o.date_order);
    klaspnet_free_secret(with_creds);
    if (!s.settings) {
        std::fprintf(stderr, "klaspnet: out of memory\n");
        return k_exit_local;
    }
    return 0;
}

// The result of an operation: the published document, parsed. A success
// whose output did not fit the buffer is still complete in the published text.
int finish(const options &o, int32_t rc, yyjson_doc *&doc)
{
    const char *published = klaspnet_result_json();
    if (rc != KLASPNET_OK && rc != KLASPNET_E_BUFFER) {
        if (o.json) std::printf("%s\n", published);
        std::fprintf(stderr, "klaspnet %s: %s\n", o.cmd, klaspnet_last_error());
        return exit_for(rc);
    }
    if (o.json) {
        std::printf("%s\n", published);
        return 0;
    }
    doc = yyjson_read(published, std::strlen(published), 0);
    if (!doc) {
        std::fprintf(stderr, "klaspnet %s: the result is not JSON\n", o.cmd);
        return k_exit_local;
    }
    return -1; // go on printing
}

int cmd_list(const options &o, run_state &s)
{
    int32_t rc = klaspnet_list(s.settings, o.pos[1], s.out, k_out_len);
    yyjson_doc *doc = nullptr;
    int ex = finish(o, rc, doc);
    if (ex >= 0) return ex;
    yyjson_val *root = yyjson_doc_get_root(doc);
    print_items(yyjson_obj_get(root, "items"), o.urls);
    print_listing_summary(root, true);
    yyjson_doc_free(doc);
    return 0;
}

int cmd_validate(const options &o, run_state &s)
{
    int32_t rc = klaspnet_validate(s.settings, s.out, k_out_len);
    yyjson_doc *doc = nullptr;
    int ex = finish(o, rc, doc);
    if (ex >= 0) return ex;
    yyjson_val *root = yyjson_doc_get_root(doc);
    print_listing_summary(root, true);
    if (const char *title = yyjson_get_str(yyjson_obj_get(root, "index_of"))) std::printf("index of: %s\n", title);
    std::printf("transport: %s\n", str_of(root, "transport"));
    yyjson_val *range = yyjson_obj_get(root, "range");
    std::printf("range probe: %s, HTTP %" PRId64, str_of(range, "verdict", "?"), int_of(range, "http", 0));
    if (const char *note = yyjson_get_str(yyjson_obj_get(range, "note"))) std::printf(" (%s)", note);
    std::putchar('\n');
    if (const char *file = yyjson_get_str(yyjson_obj_get(range, "file"))) {
        char human[32];
        int64_t size = int_of(range, "size");
        format_human(size, human, sizeof human);
        std::printf("probed file: %s", file);
        if (size >= 0) std::printf(", size %" PRId64 " (%s)", size, human);
        std::putchar('\n');
    }
    std::printf("url rewritten: %s\n", yyjson_get_bool(yyjson_obj_get(root, "url_rewritten")) ? "yes" : "no");
    char *settings = yyjson_val_write(yyjson_obj_get(root, "settings"), 0, nullptr);
    std::printf("proposed settings: %s\n", settings ? settings : "?");
    std::free(settings);
    yyjson_doc_free(doc);
    return 0;
}

int cmd_stat(const options &o, run_state &s)
{
    int32_t rc = klaspnet_stat(s.settings, o.pos[1], s.out, k_out_len);
    yyjson_doc *doc = nullptr;
    int ex = finish(o, rc, doc);
    if (ex >= 0) return ex;
    yyjson_val *root = yyjson_doc_get_root(doc);
    int64_t size = int_of(root, "size");
    char exact[32], human[32];
    format_size(size, exact, sizeof exact);
    format_human(size, human, sizeof human);
    std::printf("path: %s\nurl: %s\nsize: %s (%s)\nhttp: %" PRId64 "\nrange: %s\nredirects: %" PRId64 "\n",
                str_of(root, "path"), str_of(root, "url"), exact, human, int_of(root, "http", 0),
                yyjson_get_bool(yyjson_obj_get(root, "range")) ? "supported" : "not supported",
                int_of(root, "redirects", 0));
    yyjson_doc_free(doc);
    return 0;
}

int cmd_stream_url(const options &o, run_state &s)
{
    char *entry = entry_json(o.pos[1]);
    if (!entry) {
        std::fprintf(stderr, "klaspnet: out of memory\n");
        return k_exit_local;
    }
    int32_t rc = klaspnet_stream_url(s.settings, entry, s.out, k_out_len);
    std::free(entry);
    yyjson_doc *doc = nullptr;
    // The published summary says whether a header is needed without carrying it.
    int ex = finish(o, rc, doc);
    if (ex >= 0) return ex;
    yyjson_val *root = yyjson_doc_get_root(doc);
    std::printf("url: %s\n", str_of(root, "url"));
    std::printf("authorization: %s\n",
                yyjson_get_bool(yyjson_obj_get(root, "auth_header")) ? "Basic (needed; not shown)" : "none");
    yyjson_doc_free(doc);
    return 0;
}

char *read_all(const char *path)
{
    FILE *f = std::strcmp(path, "-") ? std::fopen(path, "rb") : stdin;
    if (!f) {
        std::fprintf(stderr, "klaspnet parse: cannot open %s\n", path);
        return nullptr;
    }
    size_t cap = 1 << 16, len = 0;
    char *buf = static_cast<char *>(std::malloc(cap));
    while (buf) {
        size_t got = std::fread(buf + len, 1, cap - len - 1, f);
        len += got;
        if (len + 1 < cap) break;
        char *n = static_cast<char *>(std::realloc(buf, cap * 2));
        if (!n) {
            std::free(buf);
            buf = nullptr;
            break;
        }
        buf = n;
        cap *= 2;
    }
    bool err = std::ferror(f) != 0;
    if (f != stdin) std::fclose(f);
    if (!buf || err) {
        std::fprintf(stderr, "klaspnet parse: cannot read %s\n", path);
        std::free(buf);
        return nullptr;
    }
    buf[len] = '\0';
    return buf;
}

int cmd_parse(const options &o, run_state &s)
{
    char *html = read_all(o.pos[0]);
    if (!html) return k_exit_local;
    int32_t rc = klaspnet_parse(html, o.page_url, s.out, k_out_len);
    std::free(html);
    yyjson_doc *doc = nullptr;
    int ex = finish(o, rc, doc);
    if (ex >= 0) return ex;
    yyjson_val *root = yyjson_doc_get_root(doc);
    print_items(yyjson_obj_get(root, "items"), false);
    print_listing_summary(root, false);
    yyjson_doc_free(doc);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    options o;
    int ex = parse_args(argc, argv, o);
    if (ex != 0) return ex < 0 ? 0 : ex;
    run_state s;
    s.out = static_cast<char *>(std::malloc(static_cast<size_t>(k_out_len)));
    if (!s.out) {
        std::fprintf(stderr, "klaspnet: out of memory\n");
        return k_exit_local;
    }
    if (!std::strcmp(o.cmd, "parse")) {
        ex = cmd_parse(o, s);
    } else if ((ex = install_transport(o)) == 0 && (ex = build_settings(o, s)) == 0) {
        if (!std::strcmp(o.cmd, "list"))
            ex = cmd_list(o, s);
        else if (!std::strcmp(o.cmd, "validate"))
            ex = cmd_validate(o, s);
        else if (!std::strcmp(o.cmd, "stat"))
            ex = cmd_stat(o, s);
        else
            ex = cmd_stream_url(o, s);
    }
    release(s);
    std::fflush(stdout);
    return ex;
}
