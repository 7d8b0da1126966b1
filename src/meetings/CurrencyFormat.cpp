/*
 * Formats an amount through an ICU currency formatter opened for the locale, with the currency
 * replaced when the code has three characters. One status variable runs through the calls: if
 * opening, setting the code or formatting fails, the result is Qt's plain number, a space and the
 * code as given.
 */
#include "meetings/CurrencyFormat.h"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <memory>

namespace tz::meetings {

namespace {
struct FormatCloser {
    void operator()(UNumberFormat* format) const { unum_close(format); }
};
}  // namespace

QString formatCurrency(double value, int fractionDigits, const QString& currencyCode, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray localeId = locale.name().toUtf8();
    std::unique_ptr<UNumberFormat, FormatCloser> format(
        unum_open(UNUM_CURRENCY, nullptr, 0, localeId.constData(), nullptr, &status));
    // A currency code is three letters; anything else keeps the locale's own currency.
    if (U_SUCCESS(status) && currencyCode.size() == 3) {
        const std::u16string code = currencyCode.toUpper().toStdU16String();
        unum_setTextAttribute(format.get(), UNUM_CURRENCY_CODE, code.c_str(), static_cast<int32_t>(code.size()),
                              &status);
    }
    if (U_FAILURE(status)) return locale.toString(value, 'f', fractionDigits) + QLatin1Char(' ') + currencyCode;

    // Equal minimum and maximum pin the digit count, so 5 with two digits keeps its zeros whatever
    // the currency's usual count is.
    unum_setAttribute(format.get(), UNUM_MIN_FRACTION_DIGITS, fractionDigits);
    unum_setAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS, fractionDigits);
    // Ties go to the even neighbour: at two digits 0.125 becomes 0.12 and 0.375 becomes 0.38.
    unum_setAttribute(format.get(), UNUM_ROUNDING_MODE, UNUM_ROUND_HALFEVEN);

    UChar buffer[128];
    const int32_t length = unum_formatDouble(format.get(), value, buffer, 128, nullptr, &status);
    if (U_FAILURE(status) || length <= 0) return locale.toString(value, 'f', fractionDigits) + QLatin1Char(' ') + currencyCode;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), std::min(length, 127));
}

}  // namespace tz::meetings
