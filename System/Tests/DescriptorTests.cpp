// UniqueFd and writeAll: one owner per descriptor, every byte written however the kernel splits it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "System/UniqueFd.hpp"
#include "System/WriteAll.hpp"

namespace kovari::sys {
namespace {

// Each end has its own owner, so a test can close one end early and leave the other to the
// destructor.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) ::abort();
        read.reset(ends[0]);
        write.reset(ends[1]);
    }
};

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
    Pipe pipe;
    const int fd = pipe.read.get();
    UniqueFd moved(std::move(pipe.read));
    EXPECT_FALSE(pipe.read);
    EXPECT_EQ(moved.get(), fd);
    UniqueFd assigned;
    assigned = std::move(moved);
    // Two moves have passed the number on without closing it. Had a moved-from owner closed it,
    // this check would fail.
    EXPECT_TRUE(isOpen(fd));
    assigned.reset();
    EXPECT_FALSE(isOpen(fd));
    // After release() the owner no longer closes the descriptor, so the test has to do it.
    const int kept = pipe.write.release();
    EXPECT_TRUE(isOpen(kept));
    ::close(kept);
}

TEST(WriteAll, EveryByteThroughAPipeSmallerThanTheText) {
    Pipe pipe;
    ::fcntl(pipe.write.get(), F_SETPIPE_SZ, 4096);
    const std::string text(1 << 20, 'k');
    std::string received;
    // The text is 1 MiB and the pipe holds far less, so writeAll would block for good without a
    // thread draining it.
    std::thread reader([&] {
        char buffer[1000];  // small reads make the writer see partial writes
        ssize_t got;
        while ((got = ::read(pipe.read.get(), buffer, sizeof buffer)) > 0)
            received.append(buffer, got);
    });
    EXPECT_EQ(writeAll(pipe.write.get(), text).error(), 0);
    // The reader's loop ends when read returns 0, which needs the write end closed. Joining first
    // would hang.
    pipe.write.reset();
    reader.join();
    EXPECT_EQ(received, text);
}

TEST(WriteAll, AGoneReaderIsAnError) {
    ::signal(SIGPIPE, SIG_IGN);  // as both programs do
    Pipe pipe;
    pipe.read.reset();
    EXPECT_EQ(writeAll(pipe.write.get(), "x").error(), EPIPE);
    EXPECT_EQ(writeAll(-1, "x").error(), EBADF);
    // With no bytes to write, the bad descriptor goes unnoticed and the call succeeds.
    EXPECT_EQ(writeAll(-1, "").error(), 0);
}

}  // namespace
}  // namespace kovari::sys
