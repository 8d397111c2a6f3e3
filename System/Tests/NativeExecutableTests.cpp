// The ELF header check that tells a program of this machine from any other file (the update keeps
// programs this machine cannot run from being installed by it).
#include "System/NativeExecutable.hpp"

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "System/Testing/TestBasics.hpp"

namespace kovari::sys {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeFile;

// `text` behind the real ELF header and program headers of this test program (its first 4 KiB):
// a file the check takes for a program of this machine, small and recognisable.
std::string nativeProgram(const std::string& text) {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    std::string head(4096, '\0');
    self.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(self.gcount()));
    return head + text;
}

// This machine's program with one header field replaced.
template <class Field>
std::string withField(std::size_t offset, Field value) {
    std::string bytes = nativeProgram("body");
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// A processor that is not this one.
ElfW(Half) otherMachine() {
    ElfW(Ehdr) header{};
    const std::string own = nativeProgram("");
    std::memcpy(&header, own.data(), sizeof header);
    return header.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
}

TEST(NativeExecutable, TellsAProgramOfThisMachineFromEverythingElse) {
    using Ehdr = ElfW(Ehdr);
    const auto ident = [](int index, unsigned char value) {
        return withField<unsigned char>(static_cast<std::size_t>(index), value);
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<ExecutableFault> fault;
    };
    const std::vector<Case> cases = {
        {"this machine's program", nativeProgram("body"), std::nullopt},
        {"empty", "", ExecutableFault::empty},
        {"shell script", "#!/bin/sh\nexit 0\n", ExecutableFault::notElf},
        {"three bytes",
         "\x7f"
         "EL",
         ExecutableFault::notElf},
        {"header cut short", nativeProgram("").substr(0, 40), ExecutableFault::truncated},
        {"other processor", withField(offsetof(Ehdr, e_machine), otherMachine()),
         ExecutableFault::otherMachine},
        {"other word size", ident(EI_CLASS, ELFCLASS32 + ELFCLASS64 - __ELF_NATIVE_CLASS / 32),
         ExecutableFault::otherMachine},
        {"other byte order", ident(EI_DATA, ELFDATA2MSB + ELFDATA2LSB - nativeProgram("")[EI_DATA]),
         ExecutableFault::otherMachine},
        {"object file", withField<ElfW(Half)>(offsetof(Ehdr, e_type), ET_REL),
         ExecutableFault::notAProgram},
        {"core dump", withField<ElfW(Half)>(offsetof(Ehdr, e_type), ET_CORE),
         ExecutableFault::notAProgram},
        {"no program headers", withField<ElfW(Half)>(offsetof(Ehdr, e_phnum), 0),
         ExecutableFault::notAProgram},
        {"program headers past the end", withField<ElfW(Half)>(offsetof(Ehdr, e_phnum), 0xffff),
         ExecutableFault::truncated},
        {"program headers far past the end",
         withField<ElfW(Off)>(offsetof(Ehdr, e_phoff), ~ElfW(Off){0}), ExecutableFault::truncated},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "program", c.bytes);
        EXPECT_EQ(nativeExecutableFault(folder / "program"), c.fault);
    }
}

// What is no regular file is refused at once, without waiting on a FIFO.
TEST(NativeExecutable, RefusesWhatIsNoRegularFile) {
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0755), 0);
    writeFile(folder / "real", nativeProgram("body"));
    fs::create_symlink(folder / "real", folder / "link");
    fs::create_directory(folder / "folder");
    for (const char* name : {"fifo", "link", "folder", "absent"}) {
        EXPECT_EQ(nativeExecutableFault(folder / name), ExecutableFault::unreadable) << name;
    }
}

}  // namespace
}  // namespace kovari::sys
