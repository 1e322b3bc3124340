/*
 * Covers text decoding and encoding, media types by file extension, and private temporary files.
 * The helpers are independent of each other, and each test compares results with fixed bytes,
 * strings or file modes.
 */
#include "platform/MimeLookup.h"
#include "platform/TempFile.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>

using namespace platform;

TEST(TextCodec, Utf8IsShownAsUtf8AndOtherBytesAsWindows1250) {
    // The literal is split because a hex escape would also swallow the "e" that follows 6C.
    EXPECT_EQ(BytesToText("P\xC5\x99\xC3\xAD\x6C" "ez"), QString::fromUtf8("Příle" "z"));
    // "Příloha" in windows-1250: ř = F8, í = ED.
    EXPECT_EQ(BytesToText("P\xF8\xEDloha"), QString::fromUtf8("Příloha"));
    EXPECT_EQ(BytesToText(""), QString());
}

TEST(TextCodec, Windows1250EncodingRefusesCharactersItCannotHold) {
    std::string out;
    ASSERT_TRUE(TextToWin1250(QString::fromUtf8("Žluťoučký kůň"), out));
    EXPECT_EQ(out, "\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2");
    EXPECT_FALSE(TextToWin1250(QString::fromUtf8("日本"), out));
    // The euro sign exists in windows-1250 but the snowman does not; one such character fails the
    // whole text.
    EXPECT_FALSE(TextToWin1250(QString::fromUtf8("€ and ☃"), out));
}

TEST(MimeLookup, KnownExtensionsGiveTheirMediaType) {
    EXPECT_EQ(ContentTypeForExtension("pdf"), "application/pdf");
    // A leading dot and capital letters make no difference to the lookup.
    EXPECT_EQ(ContentTypeForExtension(".PNG"), "image/png");
    EXPECT_EQ(ContentTypeForExtension("no-such-extension-here"), "");
    EXPECT_EQ(ContentTypeForExtension(""), "");
}

TEST(TempFile, IsPrivateUniqueAndRemoved) {
    std::string path;
    {
        TPrivateTempFile a("drelvan_test"), b("drelvan_test");
        EXPECT_NE(a.Path(), b.Path());
        struct stat st {};
        ASSERT_EQ(::stat(a.Path().c_str(), &st), 0);
        // The mask drops the file type bits, leaving read and write for the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        a.Append("hello ");
        a.Append("world");
        EXPECT_EQ(a.Size(), 11u);
        EXPECT_EQ(a.ReadAll(), "hello world");
        path = a.Path();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}
