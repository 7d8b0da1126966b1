#pragma once

#include <QLocale>
#include <QString>

namespace tz::meetings {

// Money in any ISO currency, in the conventions of `locale`, with exactly
// `fractionDigits` fraction digits (rounded). Qt's locale formats only the
// locale's own currency, so this goes through ICU.
QString formatCurrency(double value, int fractionDigits, const QString& currencyCode,
                       const QLocale& locale = QLocale());

}  // namespace tz::meetings
