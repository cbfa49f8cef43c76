// The host's side of the plug-in contract; see plugin_host.h.
#include "plugin_host.h"

#include <algorithm>

namespace {

// The cast gives %X the unsigned type it needs, so a negative version prints as its 32-bit
// pattern: -1 becomes 0xFFFFFFFF.
std::string Hex(int value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

bool StartPlugin(const std::string& path, HWND player, HostedPlugin& out, std::string& error)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    GetGeneralPurposePluginProc getPlugin = reinterpret_cast<GetGeneralPurposePluginProc>(
        reinterpret_cast<void*>(GetProcAddress(module, GET_GENERAL_PURPOSE_PLUGIN_NAME)));
    // Null both when the export is missing and when it returns null, so the export itself is
    // tested first below to tell the two apart.
    winampGeneralPurposePlugin* record = getPlugin != nullptr ? getPlugin() : nullptr;
    if (getPlugin == nullptr) {
        error = "has no export " GET_GENERAL_PURPOSE_PLUGIN_NAME;
    } else if (record == nullptr) {
        error = "returned no plug-in record";
    } else if (record->version != GPPHDR_VER) {
        // Compared before any other field is used, because a record of another version may be laid
        // out differently.
        error = "has record version " + Hex(record->version) + ", expected " + Hex(GPPHDR_VER);
    } else if (record->init == nullptr) {
        error = "has no init callback";
    } else {
        // Both handles must be in place before init runs, since init may already use them.
        record->hwndParent = player;
        record->hDllInstance = module;
        int result = record->init();
        if (result == 0) {
            // The module stays loaded from here on because the record's callbacks need its code;
            // StopPlugins releases it.
            out = HostedPlugin{path, module, record};
            return true;
        }
        // 0 is the one answer that means started; such a plug-in gets no quit.
        error = "init answered " + std::to_string(result) + ", not started";
    }
    FreeLibrary(module);
    return false;
}

std::vector<HostedPlugin> StartPlugins(const std::string& givenFolder, HWND player, FILE* errors)
{
    // LoadLibraryA searches a relative path from the program's folder before
    // the current one; a full path loads exactly the file that was listed.
    char fullFolder[MAX_PATH];
    DWORD length = GetFullPathNameA(givenFolder.c_str(), MAX_PATH, fullFolder, NULL);
    // GetFullPathNameA returns 0 on failure and the needed size when the buffer is too small;
    // either way the folder is then used as given.
    std::string folder = length > 0 && length < MAX_PATH ? fullFolder : givenFolder;
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\gen_*.dll").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.push_back(found.cFileName);
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    // The search promises no order. This one is by byte value, so gen_Z.dll starts before
    // gen_a.dll.
    std::sort(names.begin(), names.end());

    std::vector<HostedPlugin> plugins;
    for (const std::string& name : names) {
        HostedPlugin plugin;
        std::string error;
        if (StartPlugin(folder + "\\" + name, player, plugin, error)) {
            plugins.push_back(plugin);
        } else {
            fprintf(errors, "skipped plug-in %s: %s\n", name.c_str(), error.c_str());
            fflush(errors);
        }
    }
    return plugins;
}

void StopPlugins(std::vector<HostedPlugin>& plugins)
{
    for (auto plugin = plugins.rbegin(); plugin != plugins.rend(); ++plugin) {
        // quit may be null, as StartPlugin insists only on init. It has to run before FreeLibrary
        // takes its code away.
        if (plugin->record->quit != nullptr) plugin->record->quit();
        FreeLibrary(plugin->module);
    }
    plugins.clear();
}
