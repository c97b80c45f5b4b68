#include "module_search.hpp"

namespace gavrel::demo {
namespace {

const char* const ModuleName = "Gavrel.dll";

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

std::string Lower(std::string s) {
    for (char& ch : s) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
}

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The part of `address` after its host and `skip` further segments, decoded, with '\'
// for '/' and no trailing separator; `ok` is false when there are fewer segments.
std::string PathAfter(const std::string& address, std::size_t host_end, int skip, bool& ok) {
    std::size_t pos = host_end;
    for (int k = 0; k < skip; ++k) {
        if (pos >= address.size() || address[pos] != '/') {
            ok = false;
            return "";
        }
        const std::size_t next = address.find('/', pos + 1);
        pos = next == std::string::npos ? address.size() : next;
    }
    ok = true;
    std::string path = DecodePercentEscapes(address.substr(pos));
    for (char& ch : path) {
        if (ch == '/') ch = '\\';
    }
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

std::string Join(const std::string& folder, const std::string& relative) {
    std::string joined = folder;
    while (!joined.empty() && (joined.back() == '\\' || joined.back() == '/')) joined.pop_back();
    return joined + relative;  // relative is empty or starts with '\'
}

}  // namespace

std::string DecodePercentEscapes(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '%' && k + 2 < text.size() && HexDigit(text[k + 1]) >= 0 && HexDigit(text[k + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[k + 1]) * 16 + HexDigit(text[k + 2]));
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

std::string LocalSyncedFolder(const std::string& address, const SearchEnvironment& env) {
    const std::string scheme = "https://";
    if (!StartsWith(Lower(address), scheme)) return "";
    const std::size_t host_start = scheme.size();
    std::size_t host_end = address.find('/', host_start);
    if (host_end == std::string::npos) host_end = address.size();
    const std::string host = Lower(address.substr(host_start, host_end - host_start));
    bool ok = false;
    if (host == "d.docs.live.net") {
        // /<cid>/<path>
        const std::string path = PathAfter(address, host_end, 1, ok);
        std::string root = env.one_drive_consumer;
        if (root.empty() && env.one_drive_commercial.empty()) root = env.one_drive;
        if (!ok || root.empty()) return "";
        return Join(root, path);
    }
    if (EndsWith(host, "-my.sharepoint.com")) {
        // /personal/<user>/Documents/<path>
        const std::string lower = Lower(address);
        const std::size_t personal = host_end;
        if (!StartsWith(lower.substr(personal), "/personal/")) return "";
        const std::size_t user_end = address.find('/', personal + 10);
        if (user_end == std::string::npos || !StartsWith(lower.substr(user_end), "/documents")) return "";
        const std::size_t library_end = user_end + 10;
        if (library_end < address.size() && address[library_end] != '/') return "";
        const std::string path = PathAfter(address, library_end, 0, ok);
        if (env.one_drive_commercial.empty()) return "";
        return Join(env.one_drive_commercial, path);
    }
    return "";
}

WorkbookFolder FolderOfWorkbook(const std::string& workbook_path, const SearchEnvironment& env) {
    if (workbook_path.empty()) return {WorkbookPathKind::Unsaved, ""};
    const std::string lower = Lower(workbook_path);
    if (StartsWith(lower, "https://") || StartsWith(lower, "http://")) {
        const std::string folder = LocalSyncedFolder(workbook_path, env);
        if (folder.empty()) return {WorkbookPathKind::WebUnmapped, ""};
        return {WorkbookPathKind::Synced, folder};
    }
    return {WorkbookPathKind::Folder, workbook_path};
}

std::vector<std::string> ModuleCandidates(const WorkbookFolder& workbook, const SearchEnvironment& env,
                                          const std::string& bitness_folder) {
    std::vector<std::string> candidates;
    if (!workbook.folder.empty()) {
        candidates.push_back(Join(workbook.folder, "\\" + bitness_folder + "\\" + ModuleName));
        candidates.push_back(Join(workbook.folder, std::string("\\") + ModuleName));
    }
    if (!env.local_app_data.empty()) {
        candidates.push_back(Join(env.local_app_data, "\\Gavrel\\" + bitness_folder + "\\" + ModuleName));
    }
    return candidates;
}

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
