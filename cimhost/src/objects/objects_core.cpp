// Arenas, the calling thread's arena, and helpers shared by the object tables.
#include "objects.h"

#include <strings.h>

#include <cstdio>
#include <ctime>

namespace cimhost::detail {

namespace {
thread_local Arena *t_arena = nullptr;

// Objects made on threads outside any call (e.g. a provider's own worker that never
// attached) live as long as the process: nothing knows when they stop being used.
Arena &process_arena()
{
    static Arena *arena = new Arena;
    return *arena;
}
} // namespace

void Arena::adopt(void *p, void (*del)(void *))
{
    std::lock_guard<std::mutex> lock(mutex_);
    items_.emplace_back(p, del);
}

void Arena::clear()
{
    std::vector<std::pair<void *, void (*)(void *)>> items;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items.swap(items_);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        it->second(it->first);
}

Arena &current_arena()
{
    return t_arena ? *t_arena : process_arena();
}

Arena *exchange_thread_arena(Arena *a)
{
    Arena *old = t_arena;
    t_arena = a;
    return old;
}

ArenaScope::ArenaScope(Arena *a) : previous_(t_arena)
{
    t_arena = a;
}
ArenaScope::~ArenaScope()
{
    t_arena = previous_;
}

CMPIStatus make_status(CMPIrc rc, const std::string &message)
{
    return CMPIStatus{rc, new_string(message)};
}

bool name_equal(const std::string &a, const char *b)
{
    return b && strcasecmp(a.c_str(), b) == 0;
}

std::string string_text(const CMPIString *s)
{
    if (!s)
        return "";
    if (StringObj *o = as_string(s))
        return o->text;
    if (!s->ft || !s->ft->getCharPtr)
        return "";
    const char *p = s->ft->getCharPtr(s, nullptr);
    return p ? p : "";
}

CMPIData not_found_data()
{
    CMPIData d{};
    d.type = CMPI_null;
    d.state = CMPI_notFound;
    return d;
}

// CIM date/time text: "yyyymmddhhmmss.mmmmmmsutc" (absolute, UTC offset in minutes) or
// "ddddddddhhmmss.mmmmmm:000" (interval).
std::string datetime_text(std::uint64_t usec, bool interval)
{
    char buf[96];
    std::uint64_t us = usec % 1000000;
    std::uint64_t secs = usec / 1000000;
    if (interval) {
        std::uint64_t days = secs / 86400;
        std::uint64_t rest = secs % 86400;
        snprintf(buf, sizeof buf, "%08llu%02llu%02llu%02llu.%06llu:000",
                 static_cast<unsigned long long>(days % 100000000ULL),
                 static_cast<unsigned long long>(rest / 3600),
                 static_cast<unsigned long long>((rest / 60) % 60),
                 static_cast<unsigned long long>(rest % 60), static_cast<unsigned long long>(us));
        return buf;
    }
    time_t t = static_cast<time_t>(secs);
    struct tm tm {};
    gmtime_r(&t, &tm);
    snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%06llu+000", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             static_cast<unsigned long long>(us));
    return buf;
}

namespace {
bool digits(const std::string &s, size_t pos, size_t n, std::uint64_t *out)
{
    std::uint64_t v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    *out = v;
    return true;
}
} // namespace

bool datetime_parse(const std::string &text, std::uint64_t *usec, bool *interval)
{
    if (text.size() != 25 || text[14] != '.')
        return false;
    std::uint64_t us = 0, off = 0;
    if (!digits(text, 15, 6, &us) || !digits(text, 22, 3, &off))
        return false;
    char sign = text[21];
    if (sign == ':') {
        std::uint64_t d, h, m, s;
        if (!digits(text, 0, 8, &d) || !digits(text, 8, 2, &h) || !digits(text, 10, 2, &m) ||
            !digits(text, 12, 2, &s) || h > 23 || m > 59 || s > 59)
            return false;
        *usec = ((d * 86400 + h * 3600 + m * 60 + s) * 1000000) + us;
        *interval = true;
        return true;
    }
    if (sign != '+' && sign != '-')
        return false;
    std::uint64_t y, mo, d, h, mi, s;
    if (!digits(text, 0, 4, &y) || !digits(text, 4, 2, &mo) || !digits(text, 6, 2, &d) ||
        !digits(text, 8, 2, &h) || !digits(text, 10, 2, &mi) || !digits(text, 12, 2, &s))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60 || y < 1970)
        return false;
    struct tm tm {};
    tm.tm_year = static_cast<int>(y) - 1900;
    tm.tm_mon = static_cast<int>(mo) - 1;
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(h);
    tm.tm_min = static_cast<int>(mi);
    tm.tm_sec = static_cast<int>(s);
    long long t = static_cast<long long>(timegm(&tm));
    // Local time = UTC + offset.
    long long offset_s = static_cast<long long>(off) * 60;
    t += sign == '+' ? -offset_s : offset_s;
    if (t < 0)
        return false;
    *usec = static_cast<std::uint64_t>(t) * 1000000 + us;
    *interval = false;
    return true;
}

} // namespace cimhost::detail
