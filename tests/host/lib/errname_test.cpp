// Host tests of the error-name table.
#include <gtest/gtest.h>

#include <string>

#include <zantor/errname.h>
#include <zantor/errno.h>

namespace {

// The names in number order; "" where a number has none.
const char *const expected_low[] = {
	"", "EPERM", "ENOENT", "ESRCH", "EINTR", "EIO", "ENXIO", "E2BIG", "ENOEXEC", "EBADF",
	"ECHILD", "EAGAIN", "ENOMEM", "EACCES", "EFAULT", "ENOTBLK", "EBUSY", "EEXIST", "EXDEV",
	"ENODEV", "ENOTDIR", "EISDIR", "EINVAL", "ENFILE", "EMFILE", "ENOTTY", "ETXTBSY", "EFBIG",
	"ENOSPC", "ESPIPE", "EROFS", "EMLINK", "EPIPE", "EDOM", "ERANGE", "EDEADLK", "ENAMETOOLONG",
	"ENOLCK", "ENOSYS", "ENOTEMPTY", "ELOOP", "", "ENOMSG", "EIDRM", "ECHRNG", "EL2NSYNC",
	"EL3HLT", "EL3RST", "ELNRNG", "EUNATCH", "ENOCSI", "EL2HLT", "EBADE", "EBADR", "EXFULL",
	"ENOANO", "EBADRQC", "EBADSLT", "", "EBFONT", "ENOSTR", "ENODATA", "ETIME", "ENOSR",
	"ENONET", "ENOPKG", "EREMOTE", "ENOLINK", "EADV", "ESRMNT", "ECOMM", "EPROTO", "EMULTIHOP",
	"EDOTDOT", "EBADMSG", "EOVERFLOW", "ENOTUNIQ", "EBADFD", "EREMCHG", "ELIBACC", "ELIBBAD",
	"ELIBSCN", "ELIBMAX", "ELIBEXEC", "EILSEQ", "ERESTART", "ESTRPIPE", "EUSERS", "ENOTSOCK",
	"EDESTADDRREQ", "EMSGSIZE", "EPROTOTYPE", "ENOPROTOOPT", "EPROTONOSUPPORT",
	"ESOCKTNOSUPPORT", "EOPNOTSUPP", "EPFNOSUPPORT", "EAFNOSUPPORT", "EADDRINUSE",
	"EADDRNOTAVAIL", "ENETDOWN", "ENETUNREACH", "ENETRESET", "ECONNABORTED", "ECONNRESET",
	"ENOBUFS", "EISCONN", "ENOTCONN", "ESHUTDOWN", "ETOOMANYREFS", "ETIMEDOUT", "ECONNREFUSED",
	"EHOSTDOWN", "EHOSTUNREACH", "EALREADY", "EINPROGRESS", "ESTALE", "EUCLEAN", "ENOTNAM",
	"ENAVAIL", "EISNAM", "EREMOTEIO", "EDQUOT", "ENOMEDIUM", "EMEDIUMTYPE", "ECANCELED",
	"ENOKEY", "EKEYEXPIRED", "EKEYREVOKED", "EKEYREJECTED", "EOWNERDEAD", "ENOTRECOVERABLE",
	"ERFKILL", "EHWPOISON",
};
const char *const expected_512[] = {
	"ERESTARTSYS", "ERESTARTNOINTR", "ERESTARTNOHAND", "ENOIOCTLCMD", "ERESTART_RESTARTBLOCK",
	"EPROBE_DEFER", "EOPENSTALE", "ENOPARAM", "", "EBADHANDLE", "ENOTSYNC", "EBADCOOKIE",
	"ENOTSUPP", "ETOOSMALL", "ESERVERFAULT", "EBADTYPE", "EJUKEBOX", "EIOCBQUEUED",
	"ERECALLCONFLICT",
};
static_assert(sizeof(expected_low) / sizeof(expected_low[0]) == 134);
static_assert(sizeof(expected_512) / sizeof(expected_512[0]) == 19);

std::string name_or_empty(int err)
{
	const char *n = errname(err);
	return n ? n : "";
}

TEST(Errname, KeyRows)
{
	EXPECT_EQ(name_or_empty(-22), "-EINVAL");
	EXPECT_EQ(name_or_empty(22), "EINVAL");
	EXPECT_EQ(errname(0), nullptr);
	EXPECT_EQ(errname(41), nullptr);
	EXPECT_EQ(errname(-58), nullptr);
	EXPECT_EQ(errname(520), nullptr);
	EXPECT_EQ(errname(600), nullptr);
	EXPECT_EQ(errname(134), nullptr);
	EXPECT_EQ(errname(511), nullptr);
	EXPECT_EQ(errname(531), nullptr);
	EXPECT_EQ(errname(-2147483647 - 1), nullptr);
	EXPECT_EQ(name_or_empty(-EPROBE_DEFER), "-EPROBE_DEFER");
}

TEST(Errname, WholeTable)
{
	for (int i = 0; i < 134; i++) {
		std::string want = expected_low[i];
		EXPECT_EQ(name_or_empty(i), want) << i;
		EXPECT_EQ(name_or_empty(-i), want.empty() ? "" : "-" + want) << i;
	}
	for (int i = 0; i < 19; i++) {
		std::string want = expected_512[i];
		EXPECT_EQ(name_or_empty(512 + i), want) << 512 + i;
		EXPECT_EQ(name_or_empty(-512 - i), want.empty() ? "" : "-" + want) << 512 + i;
	}
}

} // namespace
