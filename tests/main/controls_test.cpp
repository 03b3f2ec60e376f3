// The window's building blocks on their own: the error box, the port spin
// box, the address lookup and what the controls' values stand for.
#include "interceptors.h"

#include "collector/bindaddress.h"
#include "main/controlvalues.h"
#include "main/errorbox.h"
#include "main/localaddresses.h"
#include "main/wholenumberspinbox.h"
#include "support/loopback.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// ErrorBoxText appends '.' only when the last character's code is above '.' (0x2E): '/' (0x2F),
// digits and e-acute qualify, while '.', ',', '-', a blank and a line break do not, and an empty
// message stays empty.
TEST(ErrorBoxTest, AddsAFullStopOnlyAfterCharactersAboveIt) {
    struct Case {
        QString message;
        QString shown;
    };
    for (const Case& c : {
             Case{"Unable to write to /tmp/x.ini", "Unable to write to /tmp/x.ini."},
             Case{"Could not bind socket. Address and port are already in use.",
                  "Could not bind socket. Address and port are already in use."},
             Case{"Socket Error # 99\n", "Socket Error # 99\n"}, // line break is below '.'
             Case{"ends in a blank ", "ends in a blank "},
             Case{"ends in a comma,", "ends in a comma,"},   // ',' is 0x2C
             Case{"ends in a hyphen-", "ends in a hyphen-"}, // '-' is 0x2D
             Case{"ends in a slash/", "ends in a slash/."},  // '/' is 0x2F
             Case{"ends in a digit 7", "ends in a digit 7."},
             Case{QString::fromUtf8("caf\u00e9"), QString::fromUtf8("caf\u00e9.")},
             Case{"", ""},
         })
        EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message.toStdString();
}

// The exception is caught and shown as plain text: "<b>" appears as written, with the full stop
// after it, under the program's file name and a critical icon.
TEST(ErrorBoxTest, AnExceptionLeavingAnActionIsShownInACriticalBoxAndTheProgramGoesOn) {
    ShownMessageBox shown;
    AnswerNextMessageBox(shown);
    EXPECT_NO_THROW(RunWithErrorBox([] { throw std::runtime_error("Stream write error <b>"); }));
    EXPECT_EQ(shown.title, QStringLiteral("controls_test")); // the program file's name
    EXPECT_EQ(shown.text, QStringLiteral("Stream write error <b>."));
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
}

TEST(ErrorBoxTest, AnActionThatSucceedsShowsNothing) {
    ErrorBoxRecorder errors;
    int runs = 0;
    // The action must run exactly once, and with no exception no box is recorded.
    RunWithErrorBox([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(errors.shown.empty());
}

class SpinBoxTest : public testing::Test {
protected:
    void SetUp() override {
        box.setLocale(QLocale::c()); // ',' separates thousands
    }
    // The editor is reached directly so text can be cleared or set without going through typing.
    QLineEdit* Editor() { return box.findChild<QLineEdit*>(); }
    WholeNumberSpinBox box;
};

// ParseWholeNumber accepts one optional leading sign, digits and the locale's group separators;
// anything else, such as a blank, a decimal point, a sign after digits, a lone sign or an empty
// text, gives 0.
TEST_F(SpinBoxTest, TextReadsAsAWholeNumberOrZero) {
    struct Case {
        const char* text;
        double value;
    };
    for (const Case& c :
         {Case{"2048", 2048}, Case{"+2048", 2048}, Case{"-16", -16}, Case{"0070", 70},
          Case{"1,024", 1024}, Case{"70,000,000", 70000000}, Case{"99999999999", 99999999999.0},
          Case{"", 0}, Case{"-", 0}, Case{"+", 0}, Case{"+-1", 0}, Case{"1-2", 0}, Case{"12+", 0},
          Case{" 12", 0}, Case{"1.5", 0}, Case{"0x10", 0}}) {
        // 99999999999 does not fit in 32 bits yet reads exactly, because the result is a double.
        EXPECT_EQ(WholeNumberSpinBox::ParseWholeNumber(QString::fromLatin1(c.text), QLocale::c()),
                  c.value)
            << c.text;
    }
    // The separator is the locale's.
    EXPECT_EQ(WholeNumberSpinBox::ParseWholeNumber(QStringLiteral("1.024"),
                                                   QLocale(QLocale::German, QLocale::Germany)),
              1024);
}

// Typing takes digits and signs only; text that comes with separators (set
// from outside) still reads as its number.
TEST_F(SpinBoxTest, TypingKeepsOnlyDigitsAndSigns) {
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    Editor()->clear();
    // Letters, ',', '.' and the blank are dropped as typed, leaving "12-3+", which reads as 0
    // because a sign follows digits.
    QTest::keyClicks(&box, QStringLiteral("a1b,2.c-3 +x"));
    EXPECT_EQ(box.text(), QStringLiteral("12-3+"));
    EXPECT_EQ(box.value(), 0);

    Editor()->clear();
    QTest::keyClicks(&box, QStringLiteral("2,048"));
    EXPECT_EQ(box.text(), QStringLiteral("2048"));
    // setText skips the typing filter, so the separator stays and the text still reads as 2048.
    Editor()->setText(QStringLiteral("2,048"));
    EXPECT_EQ(box.value(), 2048);
}

TEST_F(SpinBoxTest, StepsByOneWithoutLimitsAndRoundsValuesSetFromOutside) {
    box.setValue(2048);
    EXPECT_EQ(box.value(), 2048);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.value(), 2049);
    box.setValue(0);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.value(), -1);
    box.setValue(65535);
    box.stepBy(1);
    // Stepping has no upper bound, so 65535 steps to 65536, past any port.
    EXPECT_EQ(box.value(), 65536);

    // Values set from outside are rounded to a whole number: 2.6 shows as 3 and -0.4 shows as 0.
    box.setValue(2.6);
    EXPECT_EQ(box.text(), QStringLiteral("3"));
    box.setValue(-0.4);
    EXPECT_EQ(box.text(), QStringLiteral("0"));
    // NaN is not kept; the value reads back as 0.
    box.setValue(std::nan(""));
    EXPECT_EQ(box.value(), 0);
}

TEST(LocalAddressesTest, ResolvesANameToDottedIPv4AddressesEachOnce) {
    EXPECT_EQ(IPv4AddressesOf("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(IPv4AddressesOf("10.1.2.3"), std::vector<std::string>{"10.1.2.3"});
    // An empty name throws a runtime_error.
    EXPECT_THROW(IPv4AddressesOf(""), std::runtime_error); // fails without asking DNS
}

// PortFromBoxValue truncates toward zero, so 2048.9 gives 2048 and -2.9 gives -2, clamps ±1e19 to
// the int64 limits, and maps NaN to -1.
TEST(ControlValues, PortForListeningTruncatesTowardZeroAndSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const std::pair<double, std::int64_t> cases[] = {
        {2048, 2048},
        {2048.9, 2048},
        {-0.9, 0},
        {-2.9, -2},
        {1e19, kMax},
        {-1e19, kMin},
        {std::numeric_limits<double>::quiet_NaN(), -1},
        {65535.99, 65535},
    };
    for (const auto& [box, port] : cases)
        EXPECT_EQ(PortFromBoxValue(box), port) << box;
}

// The longest run of zero groups becomes "::", and on a tie the first run wins:
// 2001:db8:0:0:1:0:0:1 gives 2001:db8::1:0:0:1. Only fe80 to febf addresses get "%interface"; fec0
// does not.
TEST(LocalAddressesTest, IPv6TextIsRfc5952AndLinkLocalTakesItsInterface) {
    const struct {
        std::array<std::uint8_t, 16> bytes;
        const char* interfaceName;
        const char* text;
    } cases[] = {
        {{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xfc, 0, 0xff, 0xfe, 0, 0, 1},
         "eth0",
         "fe80::fc:ff:fe00:1%eth0"},
        {{0xfe, 0xbf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "wlan0", "febf::1%wlan0"},
        {{0xfe, 0xc0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "eth0", "fec0::1"},
        {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}, "eth0", "2001:db8::1:0:0:1"},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "lo", "::1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalIPv6Text(c.bytes.data(), c.interfaceName), c.text);
}

// Every listed IPv6 address can be bound as it is written.
TEST(LocalAddressesTest, ListedIPv6AddressesReadBackAsBindAddresses) {
    const std::vector<std::string> listed = LocalIPv6Addresses();
    // Each listed address must parse as IPv6 and carry a nonzero scope id exactly when it contains
    // '%'.
    for (const std::string& address : listed) {
        const BindAddress bind = ParseBindAddress(address);
        EXPECT_TRUE(bind.ipv6) << address;
        EXPECT_EQ(bind.scopeId != 0, address.find('%') != std::string::npos) << address;
    }
    // "::1" is required only where the host has an IPv6 loopback.
    if (HasIPv6Loopback()) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), "::1"), listed.end());
    }
}

TEST(ControlValues, TheAddressChoiceIsStoredAsBeforeForIPv4AndByTextForIPv6) {
    const std::vector<std::string> entries = {"Any", "192.168.5.7", "127.0.0.1", "::1",
                                              "fe80::1%eth0"};
    // Stored and read back in the same list.
    for (int index = -1; index < std::ssize(entries); ++index) {
        const std::string text = index < 0 ? "" : entries[std::size_t(index)];
        const StoredSelection stored = SelectionForSettings(index, text);
        // In this list indices below 3 are stored as bindip with empty text, and later ones as
        // text with bindip -1.
        EXPECT_EQ(stored.bindip, index < 3 ? index : -1) << text;
        EXPECT_EQ(stored.bindIPv6, index < 3 ? "" : text) << text;
        EXPECT_EQ(SelectionFromSettings(stored.bindip, stored.bindIPv6, entries), index) << text;
    }
    const struct {
        std::int32_t bindip;
        const char* bindIPv6;
        int selection;
    } read[] = {
        {2, "", 2},
        {5, "", -1},              // past the list, as before
        {3, "", -1},              // past the IPv4 entries: named nothing before IPv6 was listed
        {-1, "fe80::1%eth1", -1}, // that interface is gone
        {1, "fe80::1%eth0", 4},   // the text decides
        {0, "Any", -1},
    };
    // Each stored pair is read against the same five entries, so the expected selections follow
    // from that list alone.
    for (const auto& r : read)
        EXPECT_EQ(SelectionFromSettings(r.bindip, r.bindIPv6, entries), r.selection)
            << r.bindip << " " << r.bindIPv6;
}

TEST(ControlValues, AnyOrNoSelectionBindsEveryAddress) {
    // Both no selection (-1) and "Any" give kEveryLocalAddress; any other entry binds its own
    // text.
    EXPECT_EQ(BindAddressFor(-1, ""), kEveryLocalAddress);
    EXPECT_EQ(BindAddressFor(0, "Any"), kEveryLocalAddress);
    EXPECT_EQ(BindAddressFor(1, "192.168.5.7"), "192.168.5.7");
    EXPECT_EQ(BindAddressFor(3, "127.0.0.1"), "127.0.0.1");
}

// PortForSettings truncates toward zero and clamps to the int32 range, so 1e12 gives INT32_MAX;
// NaN gives 0 here, where PortFromBoxValue gives -1.
TEST(ControlValues, PortForSettingsTruncatesWithin32Bits) {
    const std::pair<double, std::int32_t> cases[] = {
        {2048.9, 2048},
        {-2.9, -2},
        {1e12, std::numeric_limits<std::int32_t>::max()},
        {-1e12, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [box, port] : cases)
        EXPECT_EQ(PortForSettings(box), port) << box;
}

} // namespace
