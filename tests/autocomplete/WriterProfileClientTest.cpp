/*
 * Checks how AutocompleteProfileClient::url() picks an endpoint from two stored defaults, a full
 * override URL and a base URL. A single table drives it: each row writes its defaults and compares
 * the resulting URL with the expected text or with the built-in address.
 */
#include "autocomplete/AutocompleteProfileClient.h"

#include "account/AccountTestSupport.h"

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;

namespace {

// The writer-profile request carries the account's token: only an https
// address on the service's own hosts may replace its endpoint.
TEST(WriterProfileClientTest, AnOverrideOnAnotherHostOrWithoutTlsIsRefused) {
    AccountEnvironment env;
    env.apply();
    // Read before the loop stores any override, so rows expecting a refusal have the built-in
    // address to compare with.
    const QString builtIn = AutocompleteProfileClient::defaultURL().toString();
    // A refused override falls through to the base, as row seven shows; an accepted one wins over
    // the base, as in the last row. The base's trailing slash must not double in the joined path.
    const struct {
        const char* override;
        const char* base;
        const char* expected;  // nullptr: the built-in endpoint
    } table[] = {
        {"https://evil.example/p", nullptr, nullptr},
        {"https://app.zorvik.example.evil.example/p", nullptr, nullptr},
        {"https://user:pw@app.zorvik.example/p", nullptr, nullptr},
        {"http://app.zorvik.example/p", nullptr, nullptr},
        {"ftp://app.zorvik.example/p", nullptr, nullptr},
        {"not a url", nullptr, nullptr},
        {"https://evil.example/p", "https://app.zorvik.example", "https://app.zorvik.example/api/menubar/autocomplete-profile"},
        {nullptr, "https://evil.example/", nullptr},
        {nullptr, "https://app.zorvik.example/", "https://app.zorvik.example/api/menubar/autocomplete-profile"},
        {"https://app.zorvik.example/own/path", "https://app.zorvik.example", "https://app.zorvik.example/own/path"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.override ? row.override : "-") + " / " + (row.base ? row.base : "-"));
        // Both keys are cleared first because all rows share one environment; a value left by the
        // previous row would otherwise decide this one.
        env.defaults().remove(QStringLiteral("zorvikAppAutocompleteProfileURL"));
        env.defaults().remove(QStringLiteral("zorvikAppBaseURL"));
        if (row.override)
            env.defaults().setString(QStringLiteral("zorvikAppAutocompleteProfileURL"), QString::fromLatin1(row.override));
        if (row.base) env.defaults().setString(QStringLiteral("zorvikAppBaseURL"), QString::fromLatin1(row.base));
        EXPECT_EQ(AutocompleteProfileClient::url().toString(), row.expected ? QString::fromLatin1(row.expected) : builtIn);
    }
}

}  // namespace
