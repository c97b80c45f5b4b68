// Where a host looks for Gavrel.dll, as the VBA module does from the workbook's path
// (ThisWorkbook.Path). Plain C++ over strings, so it is tested natively; the demo takes
// the environment and the loading from Windows.
//
// The places, in order, each holding the module for the host's bitness:
//   1. the workbook's folder, when its path is a folder: <folder>\x86\Gavrel.dll (x64 for
//      a 64-bit host), then <folder>\Gavrel.dll;
//   2. when the path is a OneDrive or SharePoint address, the same two in the local
//      folder that OneDrive syncs it to (best effort: see LocalSyncedFolder);
//   3. the per-user install folder, %LOCALAPPDATA%\Gavrel\x86\Gavrel.dll (or x64);
//   4. the usual Windows search for Gavrel.dll, which a host's first call makes anyway.
#ifndef GAVREL_DEMO_MODULE_SEARCH_HPP
#define GAVREL_DEMO_MODULE_SEARCH_HPP

#include <string>
#include <vector>

namespace gavrel::demo {

// The environment variables that the search reads; empty when not set.
struct SearchEnvironment {
    std::string one_drive;             // %OneDrive%
    std::string one_drive_commercial;  // %OneDriveCommercial%
    std::string one_drive_consumer;    // %OneDriveConsumer%
    std::string local_app_data;        // %LOCALAPPDATA%
};

// What a workbook's path is.
enum class WorkbookPathKind {
    Unsaved,      // empty: a workbook never saved has no folder
    Folder,       // a local or network folder
    Synced,       // a OneDrive address with a local synced folder
    WebUnmapped,  // a web address that maps to no synced folder (a team site, say)
};

struct WorkbookFolder {
    WorkbookPathKind kind;
    std::string folder;  // the folder to look in; empty unless Folder or Synced
};

// "%20" and the like decoded to their bytes (UTF-8 in, UTF-8 out); a '%' not followed
// by two hexadecimal digits is kept as it stands.
std::string DecodePercentEscapes(const std::string& text);

// The local folder that a OneDrive address stands for, empty if none:
//   https://d.docs.live.net/<cid>/<path>
//       -> %OneDriveConsumer%\<path>, or %OneDrive% when it is the only one set;
//   https://<tenant>-my.sharepoint.com/personal/<user>/Documents/<path>
//       -> %OneDriveCommercial%\<path>.
// Hosts are matched without regard to case; the path is decoded and its '/' become '\'.
// Team-site libraries (https://<tenant>.sharepoint.com/sites/...) are synced to folders
// that no variable names, so they map to nothing.
std::string LocalSyncedFolder(const std::string& address, const SearchEnvironment& env);

WorkbookFolder FolderOfWorkbook(const std::string& workbook_path, const SearchEnvironment& env);

// The full paths to try, in order (places 1 to 3 above); `bitness_folder` is "x86" or
// "x64". Place 4 is not a path: a host tries it by loading plain "Gavrel.dll".
std::vector<std::string> ModuleCandidates(const WorkbookFolder& workbook, const SearchEnvironment& env,
                                          const std::string& bitness_folder);

// What a workbook path means for the search, in words, for a report; empty for a folder.
std::string WorkbookPathNote(const WorkbookFolder& workbook);

}  // namespace gavrel::demo

#endif  // GAVREL_DEMO_MODULE_SEARCH_HPP
