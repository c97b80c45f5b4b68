/*
 * Turns a workbook path into an ordered list of full DLL paths by string work alone, so a
 * candidate need not exist on disk. FolderOfWorkbook classifies the path and passes web addresses
 * to LocalSyncedFolder; the WorkbookFolder it returns then feeds both ModuleCandidates and
 * WorkbookPathNote. Addresses are matched on a lowercased copy while the path is cut from the
 * original, so an offset found in one must hold in the other.
 */
#include "module_search.hpp"

namespace gavrel::demo {
namespace {

const char* const ModuleName = "Gavrel.dll";

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; DecodePercentEscapes tests
// for that before combining two digits.
int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Changes ASCII letters only, one byte for one byte. Lengths and offsets therefore stay those of
// the original, and the bytes of multi-byte UTF-8 characters are left alone.
std::string Lower(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
}

// compare() cuts the count to the length of `s`, so a string shorter than the prefix compares
// unequal and needs no size check.
bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The size test must come first: for a shorter `s` the unsigned subtraction would wrap and
// compare() would throw.
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The rest of `address` from `start` on, decoded, with '\' for '/' and no trailing
// separator: empty, or a path below a folder starting with '\'.
std::string LocalPath(const std::string& address, std::size_t start) {
    // Decoding comes before the replacement, so an escaped %2F becomes a separator too.
    std::string path = DecodePercentEscapes(address.substr(start));
    for (char& ch : path) {
        if (ch == '/') ch = '\\';
    }
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// `relative` is empty or starts with '\', so the folder's own trailing separators go first: "C:\"
// and "\x64\Gavrel.dll" give "C:\x64\Gavrel.dll".
std::string JoinLocal(const std::string& folder, const std::string& relative) {
    std::string joined = folder;
    while (!joined.empty() && (joined.back() == '\\' || joined.back() == '/')) joined.pop_back();
    return joined + relative;
}

}  // namespace

std::string DecodePercentEscapes(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Both digits must lie inside the text: in "a%20" the '%' is at 1 and 1 + 2 < 4 holds,
        // giving 2 * 16 + 0 = 32, a space.
        if (text[k] == '%' && k + 2 < text.size() && HexDigit(text[k + 1]) >= 0 && HexDigit(text[k + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[k + 1]) * 16 + HexDigit(text[k + 2]));
            // The loop's own ++k takes the third character. A decoded byte is not scanned again,
            // so "%2520" becomes "%20" and not a space.
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

std::string LocalSyncedFolder(const std::string& address, const SearchEnvironment& env) {
    const std::string lower = Lower(address);
    const std::string scheme = "https://";
    if (!StartsWith(lower, scheme)) return "";
    // The end of the host is the next '/', or the end of the address when nothing follows the
    // host.
    std::size_t host_end = lower.find('/', scheme.size());
    if (host_end == std::string::npos) host_end = lower.size();
    const std::string host = lower.substr(scheme.size(), host_end - scheme.size());
    if (host == "d.docs.live.net") {
        // /<cid>/<path>: the path in the OneDrive folder follows the cid.
        if (host_end == lower.size()) return "";
        // The search starts after the '/' before the cid, so it finds the one behind it. With no
        // path after the cid, LocalPath gets nothing and the result is the root folder itself.
        std::size_t path_start = lower.find('/', host_end + 1);
        if (path_start == std::string::npos) path_start = lower.size();
        std::string root = env.one_drive_consumer;
        // The general variable stands in only when no commercial folder is set, since otherwise it
        // could name that folder instead of the personal one.
        if (root.empty() && env.one_drive_commercial.empty()) root = env.one_drive;
        if (root.empty()) return "";
        return JoinLocal(root, LocalPath(address, path_start));
    }
    if (EndsWith(host, "-my.sharepoint.com")) {
        // /personal/<user>/Documents/<path>: the Documents library is the OneDrive folder.
        const std::string personal = "/personal/", library = "/documents";
        // An address that ends at the host compares an empty remainder here, which is unequal, so
        // it maps to nothing.
        if (lower.compare(host_end, personal.size(), personal) != 0) return "";
        const std::size_t user_end = lower.find('/', host_end + personal.size());
        if (user_end == std::string::npos || lower.compare(user_end, library.size(), library) != 0) return "";
        const std::size_t path_start = user_end + library.size();
        // The library name must end here: "/Documents2/a" also matches the prefix but is another
        // folder.
        if (path_start < lower.size() && lower[path_start] != '/') return "";
        if (env.one_drive_commercial.empty()) return "";
        return JoinLocal(env.one_drive_commercial, LocalPath(address, path_start));
    }
    return "";
}

WorkbookFolder FolderOfWorkbook(const std::string& workbook_path, const SearchEnvironment& env) {
    if (workbook_path.empty()) return {WorkbookPathKind::Unsaved, ""};
    const std::string lower = Lower(workbook_path);
    // Plain http addresses count as web addresses too, but LocalSyncedFolder accepts only https,
    // so they end as WebUnmapped instead of being taken for a folder.
    if (StartsWith(lower, "https://") || StartsWith(lower, "http://")) {
        const std::string folder = LocalSyncedFolder(workbook_path, env);
        if (folder.empty()) return {WorkbookPathKind::WebUnmapped, ""};
        return {WorkbookPathKind::Synced, folder};
    }
    return {WorkbookPathKind::Folder, workbook_path};
}

// An empty workbook folder or local_app_data adds no candidates, so the list can be empty. For
// "D:\work" and "x64" it starts with "D:\work\x64\Gavrel.dll", then "D:\work\Gavrel.dll".
std::vector<std::string> ModuleCandidates(const WorkbookFolder& workbook, const SearchEnvironment& env,
                                          const std::string& bitness_folder) {
    std::vector<std::string> candidates;
    if (!workbook.folder.empty()) {
        candidates.push_back(JoinLocal(workbook.folder, "\\" + bitness_folder + "\\" + ModuleName));
        candidates.push_back(JoinLocal(workbook.folder, std::string("\\") + ModuleName));
    }
    if (!env.local_app_data.empty()) {
        candidates.push_back(JoinLocal(env.local_app_data, "\\Gavrel\\" + bitness_folder + "\\" + ModuleName));
    }
    return candidates;
}

// The switch names each kind and has no default, which lets a compiler warn when a kind is added
// without a note.
std::string WorkbookPathNote(const WorkbookFolder& workbook) {
    switch (workbook.kind) {
        case WorkbookPathKind::Unsaved: return "the workbook has never been saved, so it has no folder";
        case WorkbookPathKind::Synced: return "the workbook's path is a OneDrive address, synced to " + workbook.folder;
        case WorkbookPathKind::WebUnmapped:
            return "the workbook's path is a web address with no local synced folder known "
                   "(SharePoint team-site libraries are not supported)";
        case WorkbookPathKind::Folder: break;
    }
    return "";
}

}  // namespace gavrel::demo
