// The executable's version block, carried as an ELF note that standard tools
// read back (`readelf --notes build/brackenfell` prints it as
// "FDO_PACKAGING_METADATA ... Packaging Metadata: {...}"): the FreeDesktop
// package-metadata note, owner "FDO", type 0xcafe1a7e, whose descriptor is
// one NUL-terminated JSON object. Beside the note's usual type/name/version
// keys it holds every field of the version block.
//
// NOTE: written in assembly because compilers give a C++ object in a
// ".note.*" section either the wrong section type (g++: PROGBITS, so readelf
// does not see a note) or a large alignment (clang), and readelf rejects a
// note aligned to anything but 4 or 8. This file is compiled into the
// executable itself, not a library, so the linker keeps the section.

// The JSON text, with its quotes escaped once for the assembler's string.
// BF_VERSION is the project's version (CMakeLists.txt), which --version
// prints too.
#define BF_Q "\\\""
#define BF_FIELD(key, value) BF_Q key BF_Q ":" BF_Q value BF_Q
#define BF_VERSION_JSON                                                                    \
  "{" BF_FIELD("type", "bin") "," BF_FIELD("name", "brackenfell") "," BF_FIELD(            \
      "version", BF_VERSION) "," BF_FIELD("FileVersion", "1.00") "," BF_FIELD("ProductVersion", \
      "1.00") "," BF_FIELD("FileVersionNumber", BF_VERSION) "," BF_FIELD("ProductVersionNumber", \
      BF_VERSION) "," BF_FIELD("Translation", "040904B0") "," BF_FIELD("ProductName",           \
      "Brackenfell") "," BF_FIELD("InternalName", "Brackenfell") "," BF_FIELD(                 \
      "OriginalFilename", "Brackenfell.exe") "," BF_FIELD("CompanyName", "The Brackenfell developers") "}"

asm(".pushsection .note.package,\"a\",@note\n"
    ".balign 4\n"
    ".long 4\n"                 // owner size, "FDO" and its NUL
    ".long 2f - 1f\n"           // descriptor size
    ".long 0xcafe1a7e\n"        // FDO_PACKAGING_METADATA
    ".asciz \"FDO\"\n"
    "1: .asciz \"" BF_VERSION_JSON "\"\n"
    "2: .balign 4\n"
    ".popsection\n");
