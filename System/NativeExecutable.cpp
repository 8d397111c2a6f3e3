/*
 * Judges from a file's first bytes whether this machine could run it, without running or mapping
 * it. The open file is read up to one header's length, sorted by emptiness, magic and length, and
 * only a complete header goes on to the field checks. The first fault found is the answer, so the
 * order of the checks decides which one a file with several gets.
 */
#include "System/NativeExecutable.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>

#include <cstdint>
#include <cstring>

#include "System/Files.hpp"

namespace kovari::sys {

namespace {

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);

constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

#if defined(__x86_64__)
constexpr ElfW(Half) kNativeMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr ElfW(Half) kNativeMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr ElfW(Half) kNativeMachine = EM_386;
#elif defined(__arm__)
constexpr ElfW(Half) kNativeMachine = EM_ARM;
#elif defined(__riscv)
constexpr ElfW(Half) kNativeMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr ElfW(Half) kNativeMachine = EM_PPC64;
#elif defined(__s390x__)
constexpr ElfW(Half) kNativeMachine = EM_S390;
#else
#error "the ELF machine code of this processor is not known here"
#endif

// The header's own fields, the file's size given.
std::optional<ExecutableFault> headerFault(const Header& header, std::uint64_t size) {
    // Comes first because the wider fields below only make sense in this machine's byte order and
    // class: a 32-bit header is 52 bytes, not 64, and would otherwise pass for notAProgram on a
    // 64-bit build.
    if (header.e_ident[EI_CLASS] != kNativeClass || header.e_ident[EI_DATA] != kNativeData ||
        header.e_machine != kNativeMachine) {
        return ExecutableFault::otherMachine;
    }
    if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
        (header.e_type != ET_EXEC && header.e_type != ET_DYN) ||
        header.e_ehsize != sizeof(Header) || header.e_phentsize != sizeof(ProgramHeader) ||
        header.e_phnum == 0) {
        return ExecutableFault::notAProgram;
    }
    // Compared without overflow: at most 65535 headers of a fixed size.
    const std::uint64_t headersEnd =
        std::uint64_t{header.e_phnum} * sizeof(ProgramHeader) + header.e_phoff;
    // The offset is tested alone too, since the sum can wrap: 2^64 - 100 plus two 56-byte headers
    // gives 12, which would fit any file.
    if (header.e_phoff > size || headersEnd > size) return ExecutableFault::truncated;
    return std::nullopt;
}

}  // namespace

std::optional<ExecutableFault> nativeExecutableFault(const std::filesystem::path& file) {
    const Result<RegularFile> opened = openRegularFile(file, O_RDONLY, Links::Refuse);
    if (!opened) return ExecutableFault::unreadable;
    const Result<CappedRead> capped = readCapped(opened->fd.get(), sizeof(Header));
    if (!capped) return ExecutableFault::unreadable;
    const CappedRead& read = *capped;
    if (read.bytes.empty()) return ExecutableFault::empty;
    // The length test keeps memcmp inside the bytes read; a two-byte file is notElf, while one
    // with the magic but under a full header is truncated.
    if (read.bytes.size() < SELFMAG || std::memcmp(read.bytes.data(), ELFMAG, SELFMAG) != 0)
        return ExecutableFault::notElf;
    if (read.bytes.size() < sizeof(Header)) return ExecutableFault::truncated;
    Header header{};
    // Copied out, as the byte buffer need not be aligned for a Header.
    std::memcpy(&header, read.bytes.data(), sizeof header);
    return headerFault(header, opened->size);
}

}  // namespace kovari::sys
