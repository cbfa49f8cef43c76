// Checks of the built module file itself: what the player and Windows see
// before any code of the plug-in runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The result keeps its trailing separator, so a file name can be appended as it is. A path without
// any separator gives an empty folder: npos + 1 wraps to 0 and substr takes nothing.
std::string ProgramFolder()
{
    char path[MAX_PATH];
    GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

std::string PluginPath()
{
    return ProgramFolder() + PLUGIN_FILE_NAME;
}

// The module file, with just enough of the PE format to read its export
// and import directories.
class ModuleImage {
  public:
    explicit ModuleImage(const std::string& path)
    {
        // Binary mode matters: text mode on Windows turns CR LF into LF, which would shift the
        // offsets read from the headers. A file that cannot be opened leaves the buffer empty, and
        // IsValid() then refuses it.
        std::ifstream file(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    bool IsValid() const
    {
        if (bytes_.size() < sizeof(IMAGE_DOS_HEADER)) return false;
        return Dos()->e_magic == IMAGE_DOS_SIGNATURE && Nt()->Signature == IMAGE_NT_SIGNATURE;
    }

    size_t Size() const
    {
        return bytes_.size();
    }
    const IMAGE_NT_HEADERS32* Nt() const
    {
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(&bytes_[Dos()->e_lfanew]);
    }

    const IMAGE_DATA_DIRECTORY& Directory(int index) const
    {
        return Nt()->OptionalHeader.DataDirectory[index];
    }

    // The file bytes at a relative virtual address.
    template <typename T>
    const T* At(DWORD rva) const
    {
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(Nt());
        for (int i = 0; i < Nt()->FileHeader.NumberOfSections; ++i, ++section) {
            // Either size can be the larger: raw data is padded to the file alignment, while the
            // virtual size also covers zeroed data.
            DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) {
                // Turns the address into a file offset: with a section at address 0x2000 and its
                // data at 0x600 in the file, rva 0x2010 gives 0x10 + 0x600 = 0x610.
                return reinterpret_cast<const T*>(
                    &bytes_[rva - section->VirtualAddress + section->PointerToRawData]);
            }
        }
        return nullptr;
    }

    std::string Text(DWORD rva) const
    {
        const char* text = At<char>(rva);
        return text ? text : "";
    }

  private:
    const IMAGE_DOS_HEADER* Dos() const
    {
        return reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes_.data());
    }

    // Pointers and references from the accessors point into this buffer, so they last only as long
    // as the image.
    std::vector<char> bytes_;
};

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

class ModuleFile : public testing::Test {
  protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests read the headers
        // without checking again.
        ASSERT_TRUE(image.IsValid()) << PluginPath();
    }
    ModuleImage image{PluginPath()};
};

TEST_F(ModuleFile, IsA32BitDll)
{
    EXPECT_EQ(image.Nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(image.Nt()->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(std::string(PLUGIN_FILE_NAME), "gen_ZentrelRemoteWA.dll");
    std::cout << "module size: " << image.Size() << " bytes\n";
}

// Its section layout is the build's own, so check what the loader needs of
// it: at most 8 KiB in all, and the relocations that let the player load it
// at any base.
TEST_F(ModuleFile, FitsInEightKiBAndKeepsItsRelocations)
{
    EXPECT_LE(image.Size(), 8192u);
    // Three separate header fields must agree: the relocation table has content, the image is
    // marked as movable, and it is not marked as stripped.
    EXPECT_GT(image.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).Size, 0u);
    EXPECT_TRUE(image.Nt()->OptionalHeader.DllCharacteristics &
                IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
    EXPECT_FALSE(image.Nt()->FileHeader.Characteristics & IMAGE_FILE_RELOCS_STRIPPED);
}

TEST_F(ModuleFile, ExportsOnlyTheEntryPointAtOrdinalOne)
{
    const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    auto exports = image.At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
    ASSERT_NE(exports, nullptr);

    EXPECT_EQ(image.Text(exports->Name), "gen_ZentrelRemoteWA.dll");
    ASSERT_EQ(exports->NumberOfFunctions, 1u);
    ASSERT_EQ(exports->NumberOfNames, 1u);
    const DWORD* names = image.At<DWORD>(exports->AddressOfNames);
    const WORD* nameOrdinals = image.At<WORD>(exports->AddressOfNameOrdinals);
    EXPECT_EQ(image.Text(names[0]), "winampGetGeneralPurposePlugin");
    // The ordinal table holds indexes into the function table, to which Base is added: with a Base
    // of 1, index 0 is ordinal 1.
    EXPECT_EQ(exports->Base + nameOrdinals[0], 1u);
}

TEST_F(ModuleFile, ImportsOnlyKernelUserAndShellPathFunctions)
{
    const IMAGE_DATA_DIRECTORY& directory = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    auto descriptor = image.At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress);
    ASSERT_NE(descriptor, nullptr);

    std::vector<std::string> imported;
    // The import table has no count; a descriptor of zeros ends it.
    for (; descriptor->Name != 0; ++descriptor)
        imported.push_back(Upper(image.Text(descriptor->Name)));
    // Sorted and in upper case, so the linker's order and spelling do not matter, while an extra,
    // missing or repeated DLL still fails.
    std::sort(imported.begin(), imported.end());
    EXPECT_EQ(imported, (std::vector<std::string>{"KERNEL32.DLL", "SHLWAPI.DLL", "USER32.DLL"}));
}

// The key names a language and code page in hex: 0409 and 04b0, which is 1200, the pair the
// Translation check below expects. The value found lies inside info, so it is copied out.
std::string VersionString(const std::vector<char>& info, const std::string& name)
{
    char* value = nullptr;
    UINT length = 0;
    std::string key = "\\StringFileInfo\\040904b0\\" + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        return "<missing>";
    return std::string(value);
}

TEST(ModuleVersion, CarriesTheVersionResource)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(PluginPath().c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(PluginPath().c_str(), 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so this is 0x00030000: major version 3 in the high word,
    // minor 0 in the low one.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 3));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 3));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x17u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 0x4u);
    EXPECT_EQ(fixed->dwFileType, 0x2u);
    EXPECT_EQ(fixed->dwFileSubtype, 0u);

    // InternalName and OriginalFilename differ from the file name the export test expects; both
    // spellings are pinned as they stand.
    const struct {
        const char* name;
        const char* value;
    } strings[] = {
        {"Comments", "Winamp plugin for Zentrel Media Control"},
        {"FileDescription", "Winamp plugin for Zentrel Media Control"},
        {"FileVersion", "3, 0, 0, 0"},
        {"InternalName", "gen_zentrel"},
        {"OriginalFilename", "gen_zentrel.dll"},
        {"ProductName", "Winamp plugin for Zentrel Media Control"},
        {"ProductVersion", "3, 0, 0, 0"},
    };
    for (const auto& expected : strings) {
        EXPECT_EQ(VersionString(info, expected.name), expected.value) << expected.name;
    }
    EXPECT_NE(VersionString(info, "CompanyName"), "<missing>");
    EXPECT_NE(VersionString(info, "LegalCopyright"), "<missing>");

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // Four bytes are one pair of WORDs, language and code page, so both reads below stay within
    // the value; a second pair would make it 8 and fail.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);
}

}  // namespace
