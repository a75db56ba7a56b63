// The default passive port range.
#include "qelo_test.h"
#include "qeloftp.h"

namespace {

using qelo::test::fail;

class FtpPassivePortTest : public qelo::test::RootTest {};

// The low end is fixed at 55536. The offset of the high end is twice the number of full 32s in the
// count, less one, held between 1 and 128: 100 gives 3 * 2 - 1 = 5, so 55541, and 2080 gives 129,
// cut to 128, so 55664.
TEST_F(FtpPassivePortTest, RangeFollowsTheConnectionCount) {
    const struct {
        int connections;
        int32_t high;
    } cases[] = {
        {-1, 55537},   {0, 55537},    {1, 55537},     {31, 55537},    {32, 55537},
        {63, 55537},   {64, 55539},   {100, 55541},   {128, 55543},   {256, 55551},
        {512, 55567},  {1000, 55597}, {1024, 55599},  {2048, 55663},  {2079, 55663},
        {2080, 55664}, {4096, 55664}, {INT32_MAX, 55664}, {INT32_MIN, 55537},
    };
    for (const auto &c : cases) {
        qelo::test::clear_faults();
        fail("TORVCMaxConnectionGet").always().returning(c.connections);
        // Neither field may keep this start value, so both must be set.
        QELOFTPPasvPortRange range{-7, -7};
        EXPECT_EQ(QELOFTPDefaultPassivePortGet(&range), 0) << c.connections;
        EXPECT_EQ(range.iLow, 55536) << c.connections;
        EXPECT_EQ(range.iHigh, c.high) << c.connections;
    }
}

TEST_F(FtpPassivePortTest, CountFromThePlatformFile) {
    set_max_connections(256);
    QELOFTPPasvPortRange range{1, 2};
    EXPECT_EQ(QELOFTPDefaultPassivePortGet(&range), 0);
    EXPECT_EQ(range.iLow, 55536);
    EXPECT_EQ(range.iHigh, 55551);
}

TEST_F(FtpPassivePortTest, NullRangeIsRejected) {
    EXPECT_EQ(QELOFTPDefaultPassivePortGet(nullptr), -1);
    EXPECT_EQ(TORVCErrGet(), TORV_ERR_INVALID_ARG);
    EXPECT_STREQ(TORVCErrorGetFile(), "ftp_default_pasv_port_get");
    // A null range is refused before the connection count is asked for.
    EXPECT_EQ(qelo::test::calls("TORVCMaxConnectionGet"), 0);
}

}  // namespace
