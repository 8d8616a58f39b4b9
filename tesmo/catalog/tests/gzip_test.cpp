/*
 * Runs the gzip writer, its shared pool and the reader on real files. Text goes in through write()
 * in small pieces, is cut into blocks, compressed on the pool's threads and written to the
 * descriptor in order. The tests therefore declare the pool before its writers and close a
 * descriptor only after finish(), because until then a pool thread may still write to it.
 */
#include "gzip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::gunzip;

// Text that compresses like catalogue rows, but with a counter so that
// blocks in the wrong order or lost are seen.
std::string rows(int first, int count) {
  std::string text;
  for (int i = first; i < first + count; ++i) {
    text += "/data/CMIP6/CMIP/INST/MODEL/historical/r1i1p1f1/Amon/tas/gn/v20190101/row" +
            std::to_string(i) + ".nc,cmip6,CMIP6,true\n";
  }
  return text;
}

// Empties a file that exists and returns -1 on failure. The caller closes the descriptor, as the
// writer does not own it.
int open_for_writing(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

TEST(Gzip, BlocksBecomeMembersInInputOrder) {
  TempDir dir;
  const std::string path = dir.sub("out.gz");
  const std::string text = rows(0, 20000);  // about 2 MB: hundreds of 4 KiB blocks
  {
    tesmo::catalog::gzip::CompressPool pool(4);
    const int fd = open_for_writing(path);
    ASSERT_GE(fd, 0);
    // With pieces of 777 bytes, five make 3885, so the sixth write crosses the first block
    // boundary at 4096.
    tesmo::catalog::gzip::MemberWriter writer(pool, fd, 4096);
    // Pieces of odd sizes, so that block boundaries fall inside writes.
    for (std::size_t at = 0; at < text.size(); at += 777) {
      ASSERT_TRUE(writer.write(std::string_view(text).substr(at, 777)));
    }
    const auto written = writer.finish();
    ASSERT_TRUE(written) << written.error().message();
    // The count returned by finish() is the compressed size, the same as the length of the file.
    EXPECT_EQ(static_cast<off_t>(*written), ::lseek(fd, 0, SEEK_END));
    // Small members must still shrink the text more than fivefold, although each starts with a
    // header and no earlier text to refer to.
    EXPECT_LT(*written, text.size() / 5);
    ::close(fd);
  }
  EXPECT_EQ(gunzip(path), text);

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  tesmo::catalog::gzip::MemberReader reader(fd);
  std::string back;
  for (;;) {
    // read() appends, so the same string gathers the whole stream across the members.
    auto more = reader.read(back);
    ASSERT_TRUE(more) << more.error().message();
    if (!*more) break;
  }
  ::close(fd);
  EXPECT_EQ(back, text);
}

TEST(Gzip, NothingWrittenIsAnEmptyFile) {
  TempDir dir;
  tesmo::catalog::gzip::CompressPool pool(1);
  const int fd = open_for_writing(dir.sub("empty.gz"));
  tesmo::catalog::gzip::MemberWriter writer(pool, fd);
  // An error would become 99 and fail the comparison. No empty member is written for a stream
  // without input.
  EXPECT_EQ(writer.finish().value_or(99), 0u);
  ::close(fd);
}

// Many writers share a pool that holds only two blocks at once: every
// writer still finishes, and each file holds exactly its own stream.
TEST(GzipConcurrent, WritersShareOnePool) {
  TempDir dir;
  constexpr int kWriters = 6;
  tesmo::catalog::gzip::CompressPool pool(1);
  std::vector<std::thread> threads;
  std::vector<std::string> texts;
  // The first numbers lie 100000 apart and a text has at most 5500 rows, so a block that strayed
  // into another writer's file would show.
  for (int w = 0; w < kWriters; ++w) texts.push_back(rows(w * 100000, 3000 + 500 * w));
  for (int w = 0; w < kWriters; ++w) {
    // `w` is copied because the loop goes on changing it. `texts` is complete before the first
    // thread starts and is only read from then on, so it needs no lock.
    threads.emplace_back([&, w] {
      const int fd = open_for_writing(dir.sub("w" + std::to_string(w) + ".gz"));
      tesmo::catalog::gzip::MemberWriter writer(pool, fd, 1024);
      for (std::size_t at = 0; at < texts[w].size(); at += 100) {
        EXPECT_TRUE(writer.write(std::string_view(texts[w]).substr(at, 100)));
      }
      EXPECT_TRUE(writer.finish());
      ::close(fd);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(gunzip(dir.sub("w" + std::to_string(w) + ".gz")), texts[w]) << "writer " << w;
  }
}

TEST(Gzip, FailedWriteIsReported) {
  tesmo::catalog::gzip::CompressPool pool(2);
  // This device opens normally, but writes to it fail with ENOSPC.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  tesmo::catalog::gzip::MemberWriter writer(pool, fd, 1024);
  const std::string text = rows(0, 1000);
  bool failed = false;
  // Which write() first sees the failure depends on how far the pool's threads have got, so the
  // loop only stops on it and nothing is asserted about `failed`.
  for (std::size_t at = 0; at < text.size() && !failed; at += 500) {
    failed = !writer.write(std::string_view(text).substr(at, 500));
  }
  const auto finished = writer.finish();
  // finish() has to return the error whether or not a write() reported it before.
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().code, ENOSPC);
  ::close(fd);
}

TEST(Gzip, ReaderRefusesWhatIsNoWholeGzipStream) {
  TempDir dir;
  std::string member;
  {
    tesmo::catalog::gzip::CompressPool pool(1);
    const std::string path = dir.sub("good.gz");
    const int fd = open_for_writing(path);
    tesmo::catalog::gzip::MemberWriter writer(pool, fd);
    // About 10 kB, less than one default block, so the file is a single member.
    ASSERT_TRUE(writer.write(rows(0, 100)));
    ASSERT_TRUE(writer.finish());
    ::close(fd);
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[65536];
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    ::close(in);
    member.assign(buffer, static_cast<std::size_t>(n));
  }
  // The half member begins as valid gzip, so the reader must notice that the input ends inside a
  // member and not report a normal end.
  for (const std::string& bad : {std::string("plain text, no gzip\n"),
                                 member.substr(0, member.size() / 2)}) {
    const std::string path = dir.write("bad.gz", bad);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    tesmo::catalog::gzip::MemberReader reader(fd);
    std::string out;
    // Starts as true so that the loop reads at least once; it goes on because the reader may
    // deliver some text before it reaches the cut.
    tl::expected<bool, tesmo::OsError> more = true;
    while (more && *more) more = reader.read(out);
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().code, EILSEQ);
    ::close(fd);
  }
}

}  // namespace
