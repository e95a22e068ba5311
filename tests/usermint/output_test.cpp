// usermint's standard streams: output that cannot be written and closed
// descriptors end with 255, and the message on standard error says honestly
// whether the user was stored.
#include <gtest/gtest.h>

#include <crypt.h>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "bounded_io.h"
#include "databases.h"
#include "process.h"

namespace {

// Compared in full with standard error, so any change of wording in usermint has to be made here
// too.
const std::string notAdded = "usermint: standard output cannot be written, user not added\n";
const std::string inputEnded = "End of input before all answers were given, user not added";

class UsermintStreams : public testkit::BackendTest {
protected:
  testkit::Rows users() const { return db().query("SELECT username, userpassword, realname FROM qel_user"); }

  // usermint with standard streams redirected as in `redirection`, a shell's words.
  testkit::ProcessResult run(const std::string &redirection, const std::string &input) const
  {
    testkit::ProcessOptions options;
    options.secfile = db().secfile();
    options.input = input;
    // The word after the script becomes `$0`, so the program path needs no quoting inside it.
    // `exec` replaces the shell, which makes the status usermint's own.
    return testkit::runProcess({"/bin/sh", "-c", "exec \"$0\" ann " + redirection, USERMINT_BIN}, options);
  }

  // usermint whose reader goes away once the last prompt is shown, with
  // SIGPIPE ignored as some parents hand it down: "User added" meets EPIPE.
  testkit::ProcessResult runWithReaderGoneAfterPrompts() const
  {
    int in[2], out[2], err[2];
    // Close-on-exec drops the original pipe ends in the child, while the copies made by dup2 stay
    // open. Otherwise usermint would hold a write end of its own input and a read end of its own
    // output, and would see neither end of input nor EPIPE.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
      throw std::runtime_error("pipe failed");
    const std::string secfile = db().secfile();
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      signal(SIGPIPE, SIG_IGN);
      setenv("QELDB_SECFILE", secfile.c_str(), 1);
      execl(USERMINT_BIN, USERMINT_BIN, "ann", static_cast<char *>(nullptr));
      _exit(127);
    }
    // The parent must let go of the child's ends, or readToEnd on `err` would wait out its
    // deadline instead of seeing the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // If usermint dies early, the writes below fail with EPIPE and an expectation reports it,
    // rather than a signal ending the test program.
    signal(SIGPIPE, SIG_IGN);
    testkit::ProcessResult result;
    // Only the two passwords are sent, so usermint blocks at the real name until the reader is
    // gone.
    EXPECT_EQ(write(in[1], "pw pw ", 6), 6);
    EXPECT_TRUE(usermint_test::readUntil(out[0], result.out, "Real name: ")) << result.out;
    // Must come before the name is written: once usermint has it, "User added" could still slip
    // into an open pipe.
    close(out[0]);
    EXPECT_EQ(write(in[1], "Ann\n", 4), 4);
    close(in[1]);
    result.err = usermint_test::readToEnd(err[0]);
    close(err[0]);
    const int status = usermint_test::waitForChild(pid);
    // An end by signal or by timeout gives -1, which no expected exit status equals.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }
};

TEST_P(UsermintStreams, OutputThatCannotBeWrittenStoresNothing)
{
  // With input closed, the first prompt still gets out and the message appears on both streams;
  // with output unusable, it can only reach standard error.
  const struct {
    const char *name;
    std::string redirection, input, out, err;
  } cases[] = {
      {"output to a full device", ">/dev/full", "pw pw Ann\n", "", notAdded},
      {"output closed", ">&-", "pw pw Ann\n", "", notAdded},
      {"input closed", "<&-", "", "New password: " + inputEnded + "\n", "usermint: " + inputEnded + "\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table, so a row stored by one cannot fail the next.
    db().exec("DELETE FROM qel_user");
    const testkit::ProcessResult result = run(c.redirection, c.input);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(users(), testkit::Rows{});
  }
}

TEST_P(UsermintStreams, OutputLostAfterTheRowIsStoredEndsWith255)
{
  const testkit::ProcessResult result = runWithReaderGoneAfterPrompts();
  EXPECT_EQ(result.status, 255);
  // The text ends at the last prompt, which shows that the loss came after the whole dialogue.
  EXPECT_EQ(result.out, "New password: Re-type new password: Real name: ");
  EXPECT_EQ(result.err, "usermint: user ann was added, but standard output could not be written\n");
  const testkit::Rows rows = users();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "ann");
  EXPECT_EQ(rows[0][2], "Ann");
  auto data = std::make_unique<crypt_data>();
  // A stored hash carries its own method and salt, so hashing the password with it as the setting
  // must give the same string.
  const char *again = crypt_r("pw", rows[0][1].c_str(), data.get());
  EXPECT_TRUE(again && rows[0][1] == again) << rows[0][1];
}

INSTANTIATE_TEST_SUITE_P(Backends, UsermintStreams, ::testing::Values("sqlite", "pgsql"));

} // namespace
