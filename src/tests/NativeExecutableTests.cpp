// The ELF header check that keeps an update from installing programs this machine cannot run.
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "ShellTestSupport.hpp"
#include "lib/NativeExecutable.hpp"

namespace kovari::shell {
namespace {

namespace fs = std::filesystem;
using shelltest::native_program;
using shelltest::TempFolder;
using shelltest::write_text;

// This machine's program with one header field replaced.
template <class Field>
std::string with_field(std::size_t offset, Field value) {
    // The offset plus the size of Field must lie within the program's bytes. Field sets how many
    // bytes are overwritten: callers name ElfW(Half) for constants such as ET_REL, since a plain
    // int would also overwrite the field after it.
    std::string bytes = native_program("body");
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// A processor that is not this one.
ElfW(Half) other_machine() {
    ElfW(Ehdr) header{};
    const std::string own = native_program("");
    // Copied into a real header object because the string's bytes need not be aligned for one.
    std::memcpy(&header, own.data(), sizeof header);
    // On x86-64 this gives AArch64, and on every other machine x86-64. The Half return type also
    // gives with_field the right width.
    return header.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
}

TEST(NativeExecutable, TellsAProgramOfThisMachineFromEverythingElse) {
    using Ehdr = ElfW(Ehdr);
    // The identification bytes open the ELF header, so an index into them is also the offset in
    // the file.
    const auto ident = [](int index, unsigned char value) {
        return with_field<unsigned char>(static_cast<std::size_t>(index), value);
    };
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<ExecutableFault> fault;
    };
    // The sums pick the other of two values: with classes 1 and 2, a 64-bit machine gives 1 + 2 -
    // 64 / 32 = 1, the 32-bit class, and the byte order works alike. Forty bytes keep the magic
    // but are less than a header of either class. The offset of all ones makes a sum of table
    // offset and size wrap around, so a check by plain addition would miss it.
    const std::vector<Case> cases = {
        {"this machine's program", native_program("body"), std::nullopt},
        {"empty", "", ExecutableFault::empty},
        {"shell script", "#!/bin/sh\nexit 0\n", ExecutableFault::notElf},
        {"three bytes",
         "\x7f"
         "EL",
         ExecutableFault::notElf},
        {"header cut short", native_program("").substr(0, 40), ExecutableFault::truncated},
        {"other processor", with_field(offsetof(Ehdr, e_machine), other_machine()),
         ExecutableFault::otherMachine},
        {"other word size", ident(EI_CLASS, ELFCLASS32 + ELFCLASS64 - __ELF_NATIVE_CLASS / 32),
         ExecutableFault::otherMachine},
        {"other byte order",
         ident(EI_DATA, ELFDATA2MSB + ELFDATA2LSB - native_program("")[EI_DATA]),
         ExecutableFault::otherMachine},
        {"object file", with_field<ElfW(Half)>(offsetof(Ehdr, e_type), ET_REL),
         ExecutableFault::notAProgram},
        {"core dump", with_field<ElfW(Half)>(offsetof(Ehdr, e_type), ET_CORE),
         ExecutableFault::notAProgram},
        {"no program headers", with_field<ElfW(Half)>(offsetof(Ehdr, e_phnum), 0),
         ExecutableFault::notAProgram},
        {"program headers past the end", with_field<ElfW(Half)>(offsetof(Ehdr, e_phnum), 0xffff),
         ExecutableFault::truncated},
        {"program headers far past the end",
         with_field<ElfW(Off)>(offsetof(Ehdr, e_phoff), ~ElfW(Off){0}), ExecutableFault::truncated},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(folder / "program", c.bytes);
        EXPECT_EQ(native_executable_fault(folder / "program"), c.fault);
    }
}

// What is no regular file is refused at once, without waiting on a FIFO.
TEST(NativeExecutable, RefusesWhatIsNoRegularFile) {
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // check that opened it that way would hang the test.
    TempFolder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0755), 0);
    write_text(folder / "real", native_program("body"));
    // The target is a valid program, so the refusal comes from the link itself and shows that it
    // is not followed.
    fs::create_symlink(folder / "real", folder / "link");
    fs::create_directory(folder / "folder");
    // The last name is not created: a missing file gives the same fault as one of the wrong kind.
    for (const char* name : {"fifo", "link", "folder", "absent"}) {
        EXPECT_EQ(native_executable_fault(folder / name), ExecutableFault::unreadable) << name;
    }
}

}  // namespace
}  // namespace kovari::shell
