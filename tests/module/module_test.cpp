// The module as the kernel sees it: exports, imports, version resource,
// entry function, load hook and the stdcall convention of every entry.
#include <set>

#include "testsupport.h"
#include "text.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

// Calls a one-argument entry with a 16-byte aligned stack and returns how
// many argument bytes the callee removed: 4 for stdcall, 0 for cdecl.
int32_t bytesRemovedByCallee(void* entry, uint32_t argument) {
  // The casts through uintptr_t keep the entry's address whole because the probe is 32-bit code:
  // it moves esp itself and calls through eax.
  uint32_t target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
  uint32_t pushed = argument;
  uint32_t left = 0;
  // esi keeps the caller's esp, so the stack comes back whichever convention the callee follows.
  // Subtracting 12 before the 4-byte push leaves esp on a 16-byte boundary at the call. edi marks
  // esp before the push and, like esi, must be preserved by the callee. eax and edx are in-out
  // operands because the callee may overwrite them, and the memory clobber makes the compiler
  // reload records that the entry filled.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl $12, %%esp\n\t"
      "movl %%esp, %%edi\n\t"
      "pushl %%edx\n\t"
      "call *%%eax\n\t"
      "movl %%edi, %%ecx\n\t"
      "subl %%esp, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "+a"(target), "+d"(pushed), "=&c"(left)
      :
      : "esi", "edi", "memory", "cc");
  // left is the mark minus esp after the call. A stdcall callee pops the argument, so left is 0
  // and the result 4; a cdecl callee leaves it, so left is 4 and the result 0.
  return 4 - static_cast<int32_t>(left);
}

// The same for an entry without arguments: the bytes it removed, 0 if right.
int32_t bytesRemovedByArglessCallee(void* entry) {
  uint32_t target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
  uint32_t left = 0;
  // With nothing pushed, the aligned esp is itself the mark. edx is listed as clobbered here
  // because it carries no operand, yet the callee may still change it.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%%eax\n\t"
      "movl %%edi, %%ecx\n\t"
      "subl %%esp, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      : "+a"(target), "=&c"(left)
      :
      : "edx", "esi", "edi", "memory", "cc");
  // A callee that wrongly popped 4 bytes would leave esp above the mark: left wraps to 0xFFFFFFFC,
  // which reads as -4 when signed, and the result is 4.
  return -static_cast<int32_t>(left);
}

// Asks the system's loader which module covers the address, so the answer doesn't depend on any
// symbol of the plugin.
bool addressIsInsidePlugin(const void* address) {
#if defined(_WIN32)
  HMODULE owner = nullptr;
  // The unchanged-refcount flag means the handle found here holds no reference, so no FreeLibrary
  // has to follow.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &owner)) {
    return false;
  }
  return owner == static_cast<HMODULE>(plugin().module);
#else
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  // dli_fname may carry a directory in front of the file name, hence a search within it and not a
  // comparison for equality.
  return std::string(info.dli_fname).find(imgPluginFileName()) != std::string::npos;
#endif
}

}  // namespace

TEST(LoadHook, HandsBackTheKernelsResultAndItsOwnAddress) {
  // The last value needs more than 32 bits. A 64-bit result comes back in edx:eax, so a hook that
  // passed on just the low half would give 0x3456789A and fail, while the small values could still
  // pass.
  for (int64_t kernelResult : {int64_t(0), int64_t(-1), int64_t(-27), int64_t(1), int64_t(0x123456789ALL)}) {
    // The reset comes first in each round, so that the call count and the sequence number below
    // describe this round's single hook call.
    kctlReset();
    kctlSetLoadNotifyResult(kernelResult);
    EXPECT_EQ(plugin().loadHook(), kernelResult);
    EXPECT_EQ(kctlCallCount(KCTL_LOAD_NOTIFY), 1);
    EXPECT_EQ(kctlSequence(), 1u) << "the hook makes no other kernel call";
    void* passed = kctlLastLoadNotifyAddress();
    EXPECT_EQ(passed, reinterpret_cast<void*>(plugin().loadHook));
    EXPECT_TRUE(addressIsInsidePlugin(passed));
  }
}

TEST(Entries, RemoveTheirArgumentsFromTheStack) {
  // The info entry gets a real 10 by 5 file, so the width it writes back proves that the call
  // reached the entry's work. The load and save records can stay empty, since their stack cleanup
  // is what is measured.
  const std::string path = scratchPath("stdcall.wbmp");
  writeFile(path, minimalWbmp(10, 5));
  const std::u16string name = wide(path);
  const int32_t stream = krnOpen(name.c_str(), KRN_OPEN_READ, KRN_PERM_READ);
  ASSERT_NE(stream, KRN_INVALID_STREAM);
  FileInfoRecord info = {};
  InfoRequest infoRequest = {};
  infoRequest.stream = stream;
  infoRequest.fileInfo = &info;
  LoadRequest loadRequest = {};  // no name: answered without a service call
  SaveRequest saveRequest = {};  // depth 0: answered without a service call

  // The probe pushes one 32-bit word, so each record goes in as its address. The records are
  // locals of this test and outlive the calls.
  auto address = [](const void* record) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record)); };
  EXPECT_EQ(bytesRemovedByCallee(reinterpret_cast<void*>(plugin().info), address(&infoRequest)), 4);
  EXPECT_EQ(info.width, 10) << "the probe really ran";
  EXPECT_EQ(bytesRemovedByCallee(reinterpret_cast<void*>(plugin().load), address(&loadRequest)), 4);
  EXPECT_EQ(bytesRemovedByCallee(reinterpret_cast<void*>(plugin().save), address(&saveRequest)), 4);
  EXPECT_EQ(bytesRemovedByArglessCallee(reinterpret_cast<void*>(plugin().loadHook)), 0);
  krnClose(stream);
}

#if defined(_WIN32)

namespace {

// A view of the plugin as the loader mapped it, where an RVA is simply an offset from base. It
// owns nothing and holds good while the plugin stays loaded; the same arithmetic would not fit the
// raw file, whose sections lie at other offsets.
struct ModuleImage {
  const uint8_t* base;
  const IMAGE_NT_HEADERS32* headers;
  template <typename T>
  const T* at(DWORD rva) const {
    // There is no range check: the caller passes an RVA taken from the image's own headers or
    // tables.
    return reinterpret_cast<const T*>(base + rva);
  }
  const IMAGE_DATA_DIRECTORY& directory(int index) const { return headers->OptionalHeader.DataDirectory[index]; }
};

// A module handle on Windows is the address of the mapped image, which starts with the DOS header;
// e_lfanew is the offset from there to the NT headers.
ModuleImage pluginImage() {
  ModuleImage image;
  image.base = static_cast<const uint8_t*>(plugin().module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.base);
  image.headers = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.base + dos->e_lfanew);
  return image;
}

std::wstring pluginPath() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(static_cast<HMODULE>(plugin().module), path, MAX_PATH);
  return path;
}

}  // namespace

TEST(ExportTable, HoldsExactlyTheFourEntriesByOrdinalAndName) {
  const ModuleImage image = pluginImage();
  const IMAGE_EXPORT_DIRECTORY* exports =
      image.at<IMAGE_EXPORT_DIRECTORY>(image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
  EXPECT_STREQ(image.at<char>(exports->Name), "Vfwmpu.dll");
  EXPECT_EQ(exports->Base, 1u);
  // These two stop the test on a mismatch, because the loop below indexes four-element tables by
  // what it reads.
  ASSERT_EQ(exports->NumberOfFunctions, 4u);
  ASSERT_EQ(exports->NumberOfNames, 4u);

  // Indexed by ordinal minus 1. The name table has its own order, sorted by character code:
  // "_VORN_Load@0" comes first there, although its ordinal is 4.
  const char* expected[4] = {"fltInfo", "fltLoad", "fltSave", "_VORN_Load@0"};
  const DWORD* names = image.at<DWORD>(exports->AddressOfNames);
  const WORD* ordinals = image.at<WORD>(exports->AddressOfNameOrdinals);
  const DWORD* functions = image.at<DWORD>(exports->AddressOfFunctions);
  const DWORD exportStart = image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress;
  const DWORD exportEnd = exportStart + image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).Size;
  std::set<std::string> seen;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    const std::string name = image.at<char>(names[i]);
    // The ordinal table runs parallel to the names and holds indexes into the function table,
    // without the base. For "_VORN_Load@0" it holds 3, which plus base 1 gives ordinal 4 and so
    // expected[3].
    const WORD ordinal = static_cast<WORD>(ordinals[i] + exports->Base);
    ASSERT_GE(ordinal, 1);
    ASSERT_LE(ordinal, 4);
    EXPECT_EQ(name, expected[ordinal - 1]) << "ordinal " << ordinal;
    // Taking the base off again gives the function table's index. An RVA that falls inside the
    // export directory itself points to the text of a forwarder, not to code.
    const DWORD rva = functions[ordinal - exports->Base];
    EXPECT_FALSE(rva >= exportStart && rva < exportEnd) << name << " is a forwarder";
    seen.insert(name);
  }
  // A set drops duplicates, so four members mean that no name was listed twice.
  EXPECT_EQ(seen.size(), 4u);

  HMODULE module = static_cast<HMODULE>(plugin().module);
  // The loader's own lookup by ordinal must agree with the pointers the other tests call through.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))),
            reinterpret_cast<void*>(plugin().info));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(2))),
            reinterpret_cast<void*>(plugin().load));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(3))),
            reinterpret_cast<void*>(plugin().save));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(4))),
            reinterpret_cast<void*>(plugin().loadHook));
}

TEST(ImportTable, NamesOnlyTheSystemTheRuntimeAndTheKernel) {
  const ModuleImage image = pluginImage();
  const IMAGE_IMPORT_DESCRIPTOR* descriptor =
      image.at<IMAGE_IMPORT_DESCRIPTOR>(image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
  std::set<std::string> names;
  // The descriptor array has no count; an entry with a zero Name ends it. Comparing whole sets
  // catches a missing DLL as well as an extra one.
  for (; descriptor->Name != 0; ++descriptor) names.insert(image.at<char>(descriptor->Name));
  // A compiler runtime DLL here (libgcc's, winpthread's) is one no user has.
  const std::set<std::string> expected = {"KERNEL32.dll", "msvcrt.dll", "Vxkrnu.dll"};
  EXPECT_EQ(names, expected);
}

TEST(ImageHeaders, MarkTheModuleRelocatableNonExecutableDataAndFreeOfHandlers) {
  const ModuleImage image = pluginImage();
  // Compared for equality, not as a mask: the three flags make 0x540, and a further flag would
  // fail the test just as a missing one would.
  EXPECT_EQ(image.headers->OptionalHeader.DllCharacteristics, IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE |
                                                                  IMAGE_DLLCHARACTERISTICS_NX_COMPAT |
                                                                  IMAGE_DLLCHARACTERISTICS_NO_SEH);
  // Built twice, the module is the same file: no link time in it.
  EXPECT_EQ(image.headers->FileHeader.TimeDateStamp, 0u);
  const IMAGE_EXPORT_DIRECTORY* exports =
      image.at<IMAGE_EXPORT_DIRECTORY>(image.directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
  EXPECT_EQ(exports->TimeDateStamp, 0u);
  // Stripped: the symbols are in the debug file.
  EXPECT_EQ(image.headers->FileHeader.NumberOfSymbols, 0u);
}

TEST(ImageHeaders, HaveNoSectionBothWritableAndExecutable) {
  const ModuleImage image = pluginImage();
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(image.headers);
  const WORD count = image.headers->FileHeader.NumberOfSections;
  ASSERT_GT(count, 0);
  for (WORD i = 0; i < count; ++i) {
    // A section name of the full eight characters has no terminating zero, so the length is
    // bounded before the string is built.
    const std::string name(reinterpret_cast<const char*>(section[i].Name),
                           strnlen(reinterpret_cast<const char*>(section[i].Name), IMAGE_SIZEOF_SHORT_NAME));
    const DWORD flags = section[i].Characteristics;
    EXPECT_FALSE((flags & IMAGE_SCN_MEM_WRITE) && (flags & IMAGE_SCN_MEM_EXECUTE)) << name;
  }
}

TEST(ImageHeaders, NameABuildId) {
  const ModuleImage image = pluginImage();
  const IMAGE_DATA_DIRECTORY& debug = image.directory(IMAGE_DIRECTORY_ENTRY_DEBUG);
  ASSERT_GE(debug.Size, sizeof(IMAGE_DEBUG_DIRECTORY));
  const IMAGE_DEBUG_DIRECTORY* entry = image.at<IMAGE_DEBUG_DIRECTORY>(debug.VirtualAddress);
  ASSERT_EQ(entry->Type, static_cast<DWORD>(IMAGE_DEBUG_TYPE_CODEVIEW));
  // A CodeView record of this kind begins with 4 signature bytes, a 16-byte identifier and a
  // 4-byte age, 24 in all; the identifier is therefore bytes 4 to 19.
  ASSERT_GE(entry->SizeOfData, 24u);
  const uint8_t* record = image.at<uint8_t>(entry->AddressOfRawData);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record), 4), "RSDS");
  const std::vector<uint8_t> id(record + 4, record + 20);
  EXPECT_NE(id, std::vector<uint8_t>(16, 0));
}

TEST(ImportTable, TakesTheKernelsServicesByOrdinalOnly) {
  const ModuleImage image = pluginImage();
  const IMAGE_IMPORT_DESCRIPTOR* descriptor =
      image.at<IMAGE_IMPORT_DESCRIPTOR>(image.directory(IMAGE_DIRECTORY_ENTRY_IMPORT).VirtualAddress);
  std::set<int> ordinals;
  bool kernelFound = false;
  for (; descriptor->Name != 0; ++descriptor) {
    if (lstrcmpiA(image.at<char>(descriptor->Name), "Vxkrnu.dll") != 0) continue;
    kernelFound = true;
    // OriginalFirstThunk still holds the import list as linked. In a loaded image the table at
    // FirstThunk has been overwritten with the resolved addresses.
    const IMAGE_THUNK_DATA32* thunk = image.at<IMAGE_THUNK_DATA32>(descriptor->OriginalFirstThunk);
    for (; thunk->u1.Ordinal != 0; ++thunk) {
      // The top bit marks an import by ordinal and the low 16 bits carry the number: 0x80000008 is
      // ordinal 8. Without that bit the entry would be the RVA of a name.
      EXPECT_TRUE(IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) << "an import by name from the kernel";
      ordinals.insert(static_cast<int>(IMAGE_ORDINAL32(thunk->u1.Ordinal)));
    }
  }
  // Tells a missing kernel descriptor apart from a wrong list of ordinals.
  ASSERT_TRUE(kernelFound);
  const std::set<int> expected = {8, 135, 137, 138, 183, 184, 185, 187, 188, 216, 1402};
  EXPECT_EQ(ordinals, expected);
}

namespace {

// What a file-properties page shows: the fixed numbers and the strings, in
// US English with the Western code page, all of the project's version.
void expectFilterVersion(const void* data) {
  // Each query points value into data instead of copying, so the caller's block must outlive this
  // function. A failed ASSERT returns from here alone, not from the calling test.
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data, L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first. Version 1.2.3 gives 0x00010002 here and 0x00030000 below,
  // the fourth part being 0, which matches the ".0" added to the strings.
  const DWORD high = MAKELONG(VFWMPU_VERSION_MINOR, VFWMPU_VERSION_MAJOR);
  const DWORD low = MAKELONG(0, VFWMPU_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  ASSERT_TRUE(VerQueryValueW(data, L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_GE(length, 4u);
  // The table holds pairs of language and code page, 4 bytes each; the first pair is checked. The
  // string path below spells the same pair in hex: 0409, then 04E4 for 1252.
  const WORD* translation = static_cast<const WORD*>(value);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);

  const std::string narrow = VFWMPU_VERSION ".0";
  const std::wstring version(narrow.begin(), narrow.end());
  const struct {
    const wchar_t* name;
    std::wstring expected;
  } strings[] = {
      {L"FileDescription", L"WMP filter (Win32)"},
      {L"OriginalFilename", L"Vfwmpu.dll"},
      {L"FileVersion", version},
      {L"ProductVersion", version},
  };
  for (const auto& string : strings) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904E4\\") + string.name;
    ASSERT_TRUE(VerQueryValueW(data, path.c_str(), &value, &length)) << "no " << string.name;
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(value)), string.expected);
  }
}

}  // namespace

// Goes through the system's version functions and the file on disk, while the next test takes the
// resource out of a mapping; both end in the same checks.
TEST(VersionResource, DescribesTheFilterInUsEnglish) {
  const std::wstring path = pluginPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  expectFilterVersion(data.data());
}

TEST(VersionResource, ReadsFromTheModuleLoadedAsADataFile) {
  // As a host's properties page reads it: mapped, never run, its imports
  // never bound.
  HMODULE file = LoadLibraryExW(pluginPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(file, nullptr);
  // The name comes before the type in this call; 16 is the resource type RT_VERSION.
  HRSRC found = FindResourceW(file, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16));
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(file, found);
  const void* bytes = LockResource(LoadResource(file, found));
  ASSERT_NE(bytes, nullptr);
  ASSERT_GT(size, 0u);
  // The query may write into the block, which the mapping does not allow.
  std::vector<uint8_t> data(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  // The bytes belong to the mapping and end with it. The vector already has its own copy, so the
  // file can go before the checks.
  FreeLibrary(file);
  expectFilterVersion(data.data());
}

extern "C" int FLT_CALL DllMain(void* module, uint32_t reason, void* reserved);

TEST(EntryFunction, ReturnsTrueForEveryReason) {
  for (uint32_t reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
    EXPECT_EQ(DllMain(plugin().module, reason, nullptr), TRUE) << "reason " << reason;
  }
  // The module's own entry point, through the runtime's start-up code: a
  // thread's start and end reach it while the module stays loaded.
  const ModuleImage image = pluginImage();
  typedef BOOL(WINAPI * EntryPoint)(HINSTANCE, DWORD, LPVOID);
  // The header stores the entry point as an RVA, so the base is added. The const_cast is there
  // just because the view keeps base as a pointer to const.
  EntryPoint entry = reinterpret_cast<EntryPoint>(
      const_cast<uint8_t*>(image.base + image.headers->OptionalHeader.AddressOfEntryPoint));
  // Process attach and detach are left out on this path: they would run the runtime's start-up or
  // shutdown again on a module still in use.
  EXPECT_EQ(entry(static_cast<HINSTANCE>(plugin().module), DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(entry(static_cast<HINSTANCE>(plugin().module), DLL_THREAD_DETACH, nullptr), TRUE);
}

#endif
