#include "tools/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "klaspnet/klaspnet.h"
#include "tools/show.h"
#include "transport/curl_transport.h"

namespace klaspnet::tool {

namespace {

// ---- the commands -------------------------------------------------------------

enum cmd_bit : unsigned {
    c_list = 1,
    c_validate = 2,
    c_stat = 4,
    c_stream = 8,
    c_parse = 16,
    c_net = c_list | c_validate | c_stat, // commands that fetch
    c_creds = c_net | c_stream,           // commands that use the credentials
    c_table = c_list | c_parse,           // commands that print a listing
    c_all = c_net | c_stream | c_parse
};

struct command {
    const char *name;
    unsigned bit;
    int min_pos;
    int max_pos;
    const char *usage;
    const char *text;
};

constexpr command k_commands[] = {
    {"list", c_list, 1, 2, "klaspnet list URL [FOLDER] [OPTIONS]",
     "Lists the folder at URL, or FOLDER below it (a path such as Music/Jazz), as a\n"
     "table: type, exact size, size for people, modification time, name. With -R\n"
     "the folders below are listed too, each entry shown by its path below the\n"
     "folder listed. A summary goes to standard error.\n"},
    {"validate", c_validate, 1, 1, "klaspnet validate URL [OPTIONS]",
     "Checks URL as a media host would before storing it: reads its listing, tries\n"
     "a one-byte Range request on its first file to learn whether seeking works,\n"
     "notices a permanent move, and prints the settings a host should store.\n"},
    {"stat", c_stat, 2, 2, "klaspnet stat URL PATH [OPTIONS]",
     "Asks the server for the exact size of the file PATH (below URL) with a\n"
     "one-byte Range request, and whether it supports seeking.\n"},
    {"stream-url", c_stream, 2, 2, "klaspnet stream-url URL PATH [OPTIONS]",
     "Prints the URL a player fetches for the file PATH and whether it needs an\n"
     "Authorization header. With --curl, prints a curl command line that fetches\n"
     "the file (header included), for example to play it:\n"
     "  eval \"$(klaspnet stream-url --curl URL PATH)\" | mpv -\n"},
    {"parse", c_parse, 1, 1, "klaspnet parse FILE|- --url PAGE_URL [OPTIONS]",
     "Reads a listing page saved in FILE (- for standard input) as if it had come\n"
     "from PAGE_URL, without any network access, and prints it as list does.\n"},
};

const command *find_command(const char *name)
{
    for (const command &c : k_commands)
        if (std::strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

// ---- the options ----------------------------------------------------------------

enum class opt {
    json,
    quiet,
    urls,
    recursive,
    max_depth,
    jobs,
    exact,
    sort,
    reverse,
    dirs_first,
    include,
    exclude,
    server_tz,
    date_order,
    user,
    password_file,
    netrc,
    netrc_file,
    insecure,
    cacert,
    capath,
    connect_timeout,
    max_time,
    retry,
    plain_io,
    builtin,
    curl,
    url,
    help
};

enum group { g_output, g_listing, g_credentials, g_connection, g_count };
constexpr const char *k_group_names[g_count] = {"output", "listing", "credentials", "connection"};

struct opt_def {
    opt id;
    const char *name; // without the leading "--"
    char short_name;
    const char *value; // what the value is called; null for a flag
    unsigned cmds;
    group grp;
    const char *help; // lines after the first are indented under it
};

constexpr opt_def k_opts[] = {
    {opt::json, "json", 0, nullptr, c_all, g_output,
     "print the library's result JSON unchanged\n"
     "(with -R: one line per folder)"},
    {opt::quiet, "quiet", 'q', nullptr, c_net | c_parse, g_output, "no summary and no retry notices"},
    {opt::urls, "urls", 0, nullptr, c_list, g_output, "show each entry's URL after its name"},
    {opt::curl, "curl", 0, nullptr, c_stream, g_output,
     "print a curl command line that fetches the file,\n"
     "with the Authorization header it needs (the\n"
     "credentials readable by anyone who sees it)"},
    {opt::recursive, "recursive", 'R', nullptr, c_list, g_listing, "list the folders below as well"},
    {opt::max_depth, "max-depth", 0, "N", c_list, g_listing,
     "descend at most N levels (1: the folder itself);\n"
     "implies -R"},
    {opt::jobs, "jobs", 0, "N", c_list, g_listing,
     "fetch up to N folders or --exact sizes at once\n"
     "(default 4)"},
    {opt::exact, "exact", 0, nullptr, c_list, g_listing,
     "ask the server for the size of each file that the\n"
     "page shows only roughly (\"700M\", \"1.2K\") or not\n"
     "at all, with a one-byte Range request; such sizes\n"
     "are marked * in the table"},
    {opt::sort, "sort", 0, "KEY", c_table, g_listing,
     "sort each folder by name, size or time (default:\n"
     "the page's order)"},
    {opt::reverse, "reverse", 'r', nullptr, c_table, g_listing, "reverse the order of --sort"},
    {opt::dirs_first, "dirs-first", 0, nullptr, c_table, g_listing, "folders before files"},
    {opt::include, "include", 0, "GLOB", c_table, g_listing,
     "show only entries whose name matches GLOB\n"
     "(repeatable; with -R, folders not shown are still\n"
     "descended into)"},
    {opt::exclude, "exclude", 0, "GLOB", c_table, g_listing,
     "hide entries whose name matches GLOB (repeatable;\n"
     "with -R, hidden folders are not descended into)"},
    {opt::server_tz, "server-tz", 0, "ZONE", c_table, g_listing,
     "the server prints its times in ZONE (an IANA name\n"
     "such as Europe/Berlin): show them in UTC"},
    {opt::date_order, "date-order", 0, "ORDER", c_list | c_validate, g_listing,
     "dmy or mdy: how to read dates such as 03/04/2024\n"
     "that the page itself leaves ambiguous"},
    {opt::user, "user", 0, "NAME", c_creds, g_credentials, "user name for Basic authentication"},
    {opt::password_file, "password-file", 0, "FILE", c_creds, g_credentials,
     "read the password from the first line of FILE\n"
     "(- for standard input)"},
    {opt::netrc, "netrc", 0, nullptr, c_creds, g_credentials, "user name and password from ~/.netrc"},
    {opt::netrc_file, "netrc-file", 0, "FILE", c_creds, g_credentials, "user name and password from FILE (netrc form)"},
    {opt::insecure, "insecure", 'k', nullptr, c_net | c_stream, g_connection,
     "accept any TLS certificate (self-signed ones too)"},
    {opt::cacert, "cacert", 0, "FILE", c_net | c_stream, g_connection,
     "trust the certificates in FILE (PEM) instead of\n"
     "the system's"},
    {opt::capath, "capath", 0, "DIR", c_net | c_stream, g_connection,
     "trust the certificates in DIR as well (hashed, as\n"
     "openssl rehash leaves them)"},
    {opt::connect_timeout, "connect-timeout", 0, "S", c_net, g_connection,
     "give up connecting after S seconds (default 30)"},
    {opt::max_time, "max-time", 0, "S", c_net, g_connection,
     "give up on one request after S seconds\n"
     "(default 120)"},
    {opt::retry, "retry", 0, "N", c_net, g_connection,
     "try a request up to N more times after a failed\n"
     "connection, a timeout, HTTP 408, 429 or 5xx; waits\n"
     "1, 2, 4... s, or as the server's Retry-After asks\n"
     "(at most 10 minutes)"},
    {opt::plain_io, "plain-io", 0, nullptr, c_net, g_connection,
     "let libcurl follow redirects itself and send no\n"
     "Range requests (as a host without the HTTP\n"
     "extension of the transport)"},
    {opt::builtin, "builtin-curl", 0, nullptr, c_net, g_connection,
     "use the module's own libcurl transport instead of\n"
     "the tool's (it takes none of the options above)"},
    {opt::url, "url", 0, "PAGE_URL", c_parse, g_output,
     "the absolute http(s) URL the page came from\n"
     "(required)"},
    {opt::help, "help", 'h', nullptr, c_all, g_output, "this text"},
};

// The module of this build has a built-in transport (selecting it is
// harmless: the tool installs its own transport afterwards).
bool module_has_builtin()
{
    static const bool has = klaspnet_use_curl() == KLASPNET_OK;
    return has;
}

bool offered(const opt_def &d, const command &c)
{
    return (d.cmds & c.bit) && (d.id != opt::builtin || module_has_builtin());
}

const char k_usage[] = "usage: klaspnet COMMAND [OPTIONS] ARGS...\n"
                       "\n"
                       "Browse the directory listings that nginx, Apache httpd and ASP.NET Core\n"
                       "servers generate: list folders, check a server, ask the size of a file.\n"
                       "\n"
                       "commands:\n"
                       "  list URL [FOLDER]            list a folder (-R: and the folders below it)\n"
                       "  validate URL                 check a URL: listing, seeking, settings for a host\n"
                       "  stat URL PATH                the exact size of a file, asked from the server\n"
                       "  stream-url URL PATH          the URL a player fetches for a file\n"
                       "  parse FILE|- --url PAGE_URL  read a saved listing page (no network)\n"
                       "\n"
                       "  klaspnet COMMAND --help      the options of a command\n"
                       "  klaspnet -h, --help          this text\n"
                       "  klaspnet --version           the versions of the tool, the module and libcurl\n"
                       "\n"
                       "Exit status: 0 success, 2 usage error, 3 local failure (file, terminal,\n"
                       "memory, standard output), 10 + n when the library answers code -n: 11 access\n"
                       "refused, 12 not found, 13 rate limited, 14 unavailable (no answer, timeout,\n"
                       "TLS, HTTP 5xx), 15 failed, 16 unsupported, 18 invalid. See klaspnet(1).\n";

void print_command_help(const command &c, FILE *to)
{
    std::string s = std::string("usage: ") + c.usage + "\n\n" + c.text;
    for (int g = 0; g < g_count; g++) {
        bool any = false;
        for (const opt_def &d : k_opts) {
            if (d.grp != g || !offered(d, c)) continue;
            if (!any) s += std::string("\n") + k_group_names[g] + ":\n";
            any = true;
            std::string head = "  ";
            head += d.short_name ? std::string("-") + d.short_name + ", " : std::string("    ");
            head += std::string("--") + d.name;
            if (d.value) head += std::string(" ") + d.value;
            constexpr size_t k_col = 28;
            head += head.size() < k_col ? std::string(k_col - head.size(), ' ')
                                        : std::string("\n") + std::string(k_col, ' ');
            for (const char *p = d.help; *p;) {
                const char *nl = std::strchr(p, '\n');
                const size_t n = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
                s += head;
                s.append(p, n);
                s += '\n';
                head = std::string(k_col, ' ');
                p += n + (nl ? 1 : 0);
            }
        }
    }
    if (c.bit & c_creds)
        s += "\nCredentials come from the URL (http://user:password@host/...), --user with\n"
             "--password-file, KLASPNET_PASSWORD, --netrc or the terminal; they are never\n"
             "printed (but by --curl). Proxies come from http_proxy, https_proxy, no_proxy.\n";
    std::fputs(s.c_str(), to);
}

// ---- values ---------------------------------------------------------------------

bool whole_number(const char *v, long lo, long hi, long &out)
{
    char *end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    if (errno || end == v || *end || n < lo || n > hi) return false;
    out = n;
    return true;
}

// Seconds, fractions allowed, as milliseconds (at least 1).
bool seconds(const char *v, long &ms)
{
    char *end = nullptr;
    errno = 0;
    double s = std::strtod(v, &end);
    if (errno || end == v || *end || !(s > 0) || s > 86400 * 7) return false;
    ms = static_cast<long>(std::ceil(s * 1000));
    return true;
}

// Stores the option's value; a text in err when it is not one the option takes.
void apply(options &o, const opt_def &d, const char *v, std::string &err)
{
    long n = 0;
    const std::string name = std::string("--") + d.name;
    switch (d.id) {
    case opt::json: o.json = true; break;
    case opt::quiet: o.quiet = true; break;
    case opt::urls: o.urls = true; break;
    case opt::curl: o.curl = true; break;
    case opt::recursive: o.recursive = true; break;
    case opt::exact: o.exact = true; break;
    case opt::reverse: o.reverse = true; break;
    case opt::dirs_first: o.dirs_first = true; break;
    case opt::netrc: o.netrc = true; break;
    case opt::insecure: o.insecure = true; break;
    case opt::plain_io: o.plain_io = true; break;
    case opt::help: break;
    case opt::builtin:
        if (!module_has_builtin()) err = "--builtin-curl: this build's module has no built-in transport";
        o.builtin = true;
        break;
    case opt::max_depth:
        if (!whole_number(v, 1, 100000, n)) err = name + " takes a whole number from 1 up (1: the folder itself)";
        o.max_depth = static_cast<int>(n);
        o.recursive = true;
        break;
    case opt::jobs:
        if (!whole_number(v, 1, 64, n)) err = name + " takes a whole number from 1 to 64";
        o.jobs = static_cast<int>(n);
        break;
    case opt::retry:
        if (!whole_number(v, 0, 100, n)) err = name + " takes a whole number from 0 to 100";
        o.retry = static_cast<int>(n);
        break;
    case opt::connect_timeout:
        if (!seconds(v, o.connect_timeout_ms)) err = name + " takes a number of seconds above 0";
        break;
    case opt::max_time:
        if (!seconds(v, o.max_time_ms)) err = name + " takes a number of seconds above 0";
        break;
    case opt::sort:
        if (!std::strcmp(v, "name"))
            o.sort = sort_key::name;
        else if (!std::strcmp(v, "size"))
            o.sort = sort_key::size;
        else if (!std::strcmp(v, "time"))
            o.sort = sort_key::time;
        else
            err = name + " takes name, size or time";
        break;
    case opt::date_order:
        if (std::strcmp(v, "dmy") && std::strcmp(v, "mdy")) err = name + " takes dmy or mdy";
        o.date_order = v;
        break;
    case opt::include: o.include.push_back(v); break;
    case opt::exclude: o.exclude.push_back(v); break;
    case opt::server_tz: o.server_tz = v; break;
    case opt::user: o.user = v; break;
    case opt::password_file: o.password_file = v; break;
    case opt::netrc_file: o.netrc_file = v; break;
    case opt::cacert: o.cacert = v; break;
    case opt::capath: o.capath = v; break;
    case opt::url: o.page_url = v; break;
    }
}

const opt_def *find_long(std::string_view name)
{
    for (const opt_def &d : k_opts)
        if (name == d.name) return &d;
    return nullptr;
}

const opt_def *find_short(char c)
{
    for (const opt_def &d : k_opts)
        if (d.short_name == c) return &d;
    return nullptr;
}

// Options that cannot go together, or that need another one.
std::string conflicts(const options &o)
{
    if (o.json) {
        const char *table_only = o.exact                    ? "--exact"
                                 : o.sort != sort_key::page ? "--sort"
                                 : o.reverse                ? "--reverse"
                                 : o.dirs_first             ? "--dirs-first"
                                 : !o.include.empty()       ? "--include"
                                 : !o.exclude.empty()       ? "--exclude"
                                 : o.server_tz              ? "--server-tz"
                                 : o.curl                   ? "--curl"
                                                            : nullptr;
        if (table_only)
            return std::string(table_only) +
                   " changes what the table shows; --json writes the library's text unchanged";
    }
    if (o.exact && o.plain_io) return "--exact asks sizes with Range requests, which --plain-io does not send";
    if (o.builtin &&
        (o.plain_io || o.insecure || o.cacert || o.capath || o.connect_timeout_ms != 30000 || o.max_time_ms || o.retry))
        return "--builtin-curl uses the module's own transport, which takes no connection options";
    if (o.password_file && !o.user) return "--password-file needs --user";
    if (o.netrc && o.netrc_file) return "--netrc and --netrc-file exclude each other";
    return "";
}

} // namespace

std::string path_problem(const char *path, bool file)
{
    const char *what = file ? "the file path" : "the folder path";
    const size_t n = std::strlen(path);
    if (!klaspnet::text::utf8_valid(path, n)) return std::string(what) + " is not valid UTF-8";
    bool named = false;
    for (size_t b = 0; b <= n;) {
        const char *slash = static_cast<const char *>(std::memchr(path + b, '/', n - b));
        const size_t e = slash ? static_cast<size_t>(slash - path) : n;
        const std::string_view seg(path + b, e - b);
        if (seg == "." || seg == "..") return std::string(what) + " must not contain . or .. segments";
        for (char c : seg)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                return std::string(what) + " must not contain control characters";
        named = named || !seg.empty();
        b = e + 1;
    }
    if (file && !named) return "the file path names no file";
    return "";
}

void trusted_certificates(const options &o, const char **file, const char **dir)
{
    *file = o.cacert;
    *dir = o.capath;
    if (o.cacert || o.capath || o.insecure) return;
    auto env = [](const char *name) {
        const char *v = std::getenv(name);
        return v && *v ? v : nullptr;
    };
    if ((*file = env("CURL_CA_BUNDLE"))) return;
    *dir = env("SSL_CERT_DIR");
    *file = env("SSL_CERT_FILE");
}

int parse_args(int argc, char **argv, options &o)
{
    if (argc < 2) {
        std::fputs(k_usage, stderr);
        return k_exit_usage;
    }
    const char *first = argv[1];
    if (!std::strcmp(first, "--help") || !std::strcmp(first, "-h") || !std::strcmp(first, "help")) {
        const command *c = argc > 2 ? find_command(argv[2]) : nullptr;
        if (c)
            print_command_help(*c, stdout);
        else
            std::fputs(k_usage, stdout);
        return -1;
    }
    if (!std::strcmp(first, "--version")) {
        std::printf("klaspnet %s\nmodule: velkaron-quintarra-aspnet-directory-listing-client %s\n%s\n",
                    klaspnet_version(), klaspnet_version(), klaspnet_curl_version());
        return -1;
    }
    const command *c = find_command(first);
    if (!c) {
        std::fprintf(stderr, "klaspnet: unknown command '%s'\n\n%s", shown(first).c_str(), k_usage);
        return k_exit_usage;
    }
    o.cmd = c->name;
    bool help = false, only_pos = false;
    std::string err;
    for (int i = 2; i < argc && err.empty(); i++) {
        const char *a = argv[i];
        if (only_pos || a[0] != '-' || a[1] == '\0') {
            if (o.npos >= c->max_pos) {
                err = "too many arguments";
                break;
            }
            o.pos[o.npos++] = a;
            continue;
        }
        if (!std::strcmp(a, "--")) {
            only_pos = true;
            continue;
        }
        // --name, --name=value, --name value; -x, -xyz (flags only).
        std::vector<std::pair<const opt_def *, std::string>> found; // the option and how it was written
        const char *inline_value = nullptr;
        if (a[1] == '-') {
            std::string_view body(a + 2);
            const size_t eq = body.find('=');
            if (eq != std::string_view::npos) inline_value = a + 2 + eq + 1;
            const opt_def *d = find_long(body.substr(0, eq));
            if (!d) {
                err = "unknown option " + shown(std::string(body.substr(0, eq)).insert(0, "--"));
                break;
            }
            found.emplace_back(d, std::string("--") + d->name);
        } else {
            for (const char *p = a + 1; *p; p++) {
                const opt_def *d = find_short(*p);
                if (!d || d->value) {
                    err = std::string("unknown option -") + shown(std::string(1, *p));
                    break;
                }
                found.emplace_back(d, std::string("-") + *p);
            }
        }
        for (const auto &[d, written] : found) {
            if (!err.empty()) break;
            if (!offered(*d, *c)) {
                err = d->id == opt::builtin ? "--builtin-curl: this build's module has no built-in transport"
                                            : written + " does not apply to " + c->name;
                break;
            }
            const char *v = nullptr;
            if (d->value) {
                if (inline_value) {
                    v = inline_value;
                } else if (i + 1 < argc) {
                    v = argv[++i];
                } else {
                    err = written + " needs a value (" + d->value + ")";
                    break;
                }
            } else if (inline_value) {
                err = written + " takes no value";
                break;
            }
            if (d->id == opt::help) help = true;
            apply(o, *d, v, err);
        }
    }
    if (help && err.empty()) {
        print_command_help(*c, stdout);
        return -1;
    }
    if (err.empty() && o.npos < c->min_pos) err = "missing arguments";
    if (err.empty() && c->bit == c_parse && !o.page_url) err = "--url PAGE_URL is required";
    if (err.empty()) err = conflicts(o);
    if (err.empty() && (c->bit & c_net || c->bit == c_stream)) {
        std::string_view url(o.pos[0]);
        while (!url.empty() && (url.front() == ' ' || url.back() == ' '))
            url = url.front() == ' ' ? url.substr(1) : url.substr(0, url.size() - 1);
        if (url.empty()) err = "the URL is empty";
    }
    if (err.empty() && o.npos > 1 && c->bit != c_parse) err = path_problem(o.pos[1], c->bit != c_list);
    if (err.empty()) return 0;
    std::string line = "klaspnet " + std::string(c->name) + ": " + err + " (see klaspnet " + c->name + " --help)\n";
    std::fputs(line.c_str(), stderr);
    return k_exit_usage;
}

} // namespace klaspnet::tool
