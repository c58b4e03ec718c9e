/*
 * Reads expected results from the fixture folder and compares a binary's version resource with the
 * version the tests were built with. The resource is copied into memory once, then queried for its
 * strings and its fixed numeric block. Both helpers report through GoogleTest, so they must be
 * called from within a running test.
 */
#include "windows_test_env.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <vector>

testing_aptx::Fixture load_fixture(const char *name) {
    testing_aptx::Fixture x;
    // A failed read marks the test as failed but does not stop it; the caller still gets x.
    EXPECT_TRUE(testing_aptx::read_fixture(fixture_dir + "/" + name + ".fixture", x)) << name;
    return x;
}

// What Explorer shows under Properties, Details, for a DLL or a program.
void expect_version_resource(const std::string &file, const char *original, const char *internal) {
    SCOPED_TRACE(file);
    const std::wstring path(file.begin(), file.end());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    auto text = [&](const wchar_t *name) {
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        wchar_t *value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void **>(&value), &length))
            return std::string("(none)");
        std::string out;
        // The reported length can include the terminating null, so the loop stops at whichever
        // comes first.
        for (UINT i = 0; i < length && value[i] != 0; ++i)
            out.push_back(char(value[i]));
        return out;
    };
    EXPECT_EQ(text(L"FileVersion"), APTX_VERSION);
    EXPECT_EQ(text(L"ProductVersion"), APTX_VERSION);
    EXPECT_EQ(text(L"CompanyName"), "the aptx-plugin authors");
    EXPECT_EQ(text(L"OriginalFilename"), original);
    EXPECT_EQ(text(L"InternalName"), internal);
    EXPECT_NE(text(L"FileDescription"), "(none)");
    EXPECT_NE(text(L"ProductName"), "(none)");
    EXPECT_NE(text(L"LegalCopyright").find("the aptx-plugin authors"), std::string::npos);
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(APTX_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // Each half packs two 16-bit numbers: version 1.2.3 gives 0x00010002 here and 0x00030000
    // below, with the fourth number zero.
    EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
}
