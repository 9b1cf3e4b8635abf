// The file list: the regular files matching a mask, sorted as a person reads
// a numbered series, to pick one from.
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pw/listrun.h"

using namespace pw_dialog;

namespace {

// Feeds the matched names to RunList, row i being element i of the vector. The vector is held by
// reference, so it must outlive the source and keep its order while the list runs.
class NameSource final : public ListSource {
public:
    NameSource(const std::vector<std::string>& names, int16_t* index)
        : ListSource(index), names_(names)
    {
    }
    int Count(PW_WIN) override { return static_cast<int>(names_.size()); }
    void Draw(PW_WIN w, int i) override { pw_puts(w, names_[static_cast<size_t>(i)].c_str()); }
    int Enter(PW_WIN, int) override { return PWM_CLOSE; }
    int Hot(PW_WIN, int i) override
    {
        return static_cast<unsigned char>(names_[static_cast<size_t>(i)][0]);
    }

private:
    const std::vector<std::string>& names_;
};

// The order of a file list: without regard to case, and a run of digits by
// its value, so that a numbered series of files lists in order
// ("cap-99999.dmp" before "cap-100000.dmp").
int NameOrder(const std::string& a, const std::string& b)
{
    size_t i = 0, j = 0;
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            // Stops one digit short of the end, so a run such as "000" still compares as "0" and
            // not as nothing.
            size_t is = i, js = j;  // leading zeros count for nothing
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // Without leading zeros the longer run is the larger number: 99999 has five digits,
            // 100000 has six, so the first sorts earlier. Runs of equal length compare correctly
            // as text, so no run is converted to an integer and none can overflow.
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            if (int c = a.compare(is, ie - is, b, js, je - js)) return c;
            i = ie;
            j = je;
            continue;
        }
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // A name that is a prefix of the other comes first. Zero does not mean identical: "A01" and
    // "a1" both end here with 0.
    return (i < a.size()) - (j < b.size());
}

}  // namespace

// Returns 0 with the full name in path, 1 if nothing is listed, 2 for a null argument or a result
// that is too long, and PWK_ESC if no choice is made. The path buffer must hold PW_PATH_MAX bytes.
int pw_fileselect(int row, int col, int rows, int maxnames, int16_t* index, const char* mask,
                  char* path)
{
    if (!mask || !path) return 2;
    std::string m = mask;
    size_t slash = m.find_last_of('/');
    // Keeps the trailing slash, so a name can be appended directly.
    std::string dir = slash == std::string::npos ? "" : m.substr(0, slash + 1);
    std::string pattern = slash == std::string::npos ? m : m.substr(slash + 1);
    if (pattern.empty()) pattern.push_back('*');
    // Several patterns are separated by ';': a name matching any of them is listed.
    std::vector<std::string> patterns;
    for (size_t at = 0;;) {
        const size_t semi = pattern.find(';', at);
        patterns.push_back(pattern.substr(at, semi == std::string::npos ? semi : semi - at));
        if (semi == std::string::npos) break;
        at = semi + 1;
    }
    auto matches = [&](const char* name) {
        // Empty pieces, as after the last ';' in "*.c;", match nothing.
        for (const std::string& p : patterns)
            if (!p.empty() && fnmatch(p.c_str(), name, FNM_CASEFOLD) == 0) return true;
        return false;
    };
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (!matches(e->d_name)) continue;
            std::string full = dir + e->d_name;
            struct stat st {};
            // stat follows symbolic links, so a link to a regular file is listed too.
            if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int c = NameOrder(a, b);
        // Names that NameOrder calls equal fall back to a plain byte comparison, which keeps their
        // order fixed.
        return c != 0 ? c < 0 : a < b;
    });
    if (maxnames < 0) maxnames = 0;
    // Cutting after the sort keeps the first names in list order, not whichever the directory
    // returned first.
    if (names.size() > static_cast<size_t>(maxnames)) names.resize(static_cast<size_t>(maxnames));
    // A directory that can't be opened also ends up here.
    if (names.empty()) {
        pw_warning("No files found matching the mask '%s'", mask);
        return 1;
    }
    int widest = 12;
    for (const auto& n : names) widest = std::max(widest, static_cast<int>(n.size()) + 2);
    PW_WIN w = PwOpenFitted(row, col, std::max(rows, 1), widest, "Files", 0, kListColours);
    pw_shade(w);
    pw_keyinfo(w, nullptr, kListKeys);
    pw_helptext(w, kListHelp);
    NameSource src(names, index);
    int start = index ? *index : 0;
    int r = RunList(w, src, start);
    int chosen = src.Current();
    pw_close(w);
    if (r != PWK_ENTER) return PWK_ESC;
    std::string full = dir + names[static_cast<size_t>(chosen)];
    // Equality is refused as well, since the terminating null needs a byte.
    if (full.size() >= PW_PATH_MAX) return 2;
    std::memcpy(path, full.c_str(), full.size() + 1);
    return 0;
}
