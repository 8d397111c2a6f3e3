// MappedRead: a read of a mapping whose file was cut returns false instead of ending the process,
// and a bus error anywhere else still ends it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "System/MappedRead.hpp"
#include "System/Testing/TestBasics.hpp"

namespace kovari::sys {
namespace {

using kovari::testing::TempFolder;
using kovari::testing::writeFile;

constexpr std::size_t pageBytes = 4096;
constexpr std::size_t mappedBytes = 4 * pageBytes;

// The file's first four pages mapped; unmapped when the object dies.
struct Mapping {
    explicit Mapping(const std::filesystem::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* at = ::mmap(nullptr, mappedBytes, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        bytes = at == MAP_FAILED ? nullptr : static_cast<const std::byte*>(at);
    }
    ~Mapping() {
        if (bytes != nullptr) ::munmap(const_cast<std::byte*>(bytes), mappedBytes);
    }
    std::span<const std::byte> span() const { return {bytes, mappedBytes}; }
    const std::byte* bytes = nullptr;
};

// Sums every byte of the mapping, as a scan does.
struct Sum {
    const std::byte* bytes;
    unsigned total = 0;
    static void run(void* context) {
        auto& sum = *static_cast<Sum*>(context);
        for (std::size_t i = 0; i < mappedBytes; ++i) {
            sum.total +=
                static_cast<unsigned>(*static_cast<const volatile std::byte*>(sum.bytes + i));
        }
    }
};

TEST(MappedRead, ACutFileEndsTheReadNotTheProcess) {
    const TempFolder folder;
    struct Case {
        const char* name;
        std::size_t keptBytes;  // what the file keeps before the read
        bool read;
    };
    const Case cases[] = {
        {"whole", mappedBytes, true},
        {"cut to one page", pageBytes, false},
        {"emptied", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = folder / "matrix";
        writeFile(path, std::string(mappedBytes, '\1'));
        const Mapping mapping(path);
        ASSERT_NE(mapping.bytes, nullptr);
        std::filesystem::resize_file(path, c.keptBytes);
        Sum sum{mapping.bytes};
        EXPECT_EQ(readMapped(mapping.span(), &Sum::run, &sum), c.read);
        if (c.read) {
            EXPECT_EQ(sum.total, mappedBytes);
        }
        // The thread reads guarded again after a fault.
        std::filesystem::resize_file(path, mappedBytes);
        EXPECT_TRUE(readMapped(mapping.span(), &Sum::run, &sum));
    }
}

// How a bus error ends the process under the action found before: the signal itself, or a
// sanitizer's own handler, which reports the fault and aborts or exits with its error code.
bool endedByTheBusError(int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
#else
    constexpr bool sanitized = false;
#endif
    if (sanitized) return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
}

// The handler takes only faults of the guarded mapping on the guarding thread: any other bus error
// ends the process as it did before the handler was installed.
TEST(MappedRead, ABusErrorOutsideTheGuardedMappingStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TempFolder folder;
    const auto path = folder / "matrix";
    struct Case {
        const char* name;
        bool guarded;  // whether the fault comes within a guarded read of another mapping
    };
    for (const Case c : {Case{"unguarded", false}, Case{"in a guarded read of another", true}}) {
        SCOPED_TRACE(c.name);
        writeFile(path, std::string(mappedBytes, '\1'));
        const auto faultOutside = [&] {
            const Mapping guarded(path);
            const Mapping other(path);
            Sum warm{guarded.bytes};
            (void)readMapped(guarded.span(), &Sum::run, &warm);  // the handler is installed
            std::filesystem::resize_file(path, 0);
            Sum sum{other.bytes};
            if (c.guarded) {
                (void)readMapped(guarded.span(), &Sum::run, &sum);
            } else {
                Sum::run(&sum);
            }
        };
        EXPECT_EXIT(faultOutside(), endedByTheBusError, "");
    }
}

}  // namespace
}  // namespace kovari::sys
