// Date nodes: the current date and time of the local clock, TODATE and
// TOSTRING through their compiled formats, and EXTRACT.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "query/QDBExprErrors.h"
#include "query/QDBExprNodes.h"
#include "store/QDBExcept.h"
#include "tables/QDBDateTime.h"

namespace qdb {

namespace {

// Now, in local time, as a day number and milliseconds.
TQDBTimeStamp LocalNow() {
    // Seconds go through localtime_r for the calendar fields, while the millisecond part is taken
    // from the same instant, so both halves describe one moment.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    TQDBTimeStamp ts;
    // value_or gives day number kDateDelta when the calendar date cannot be encoded.
    ts.Date = EncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).value_or(kDateDelta);
    // A leap second (tm_sec 60) is held at 59 so the time stays within the day. For example,
    // 10:02:03.456 gives ((10 * 60 + 2) * 60 + 3) * 1000 + 456 = 36123456.
    ts.Time =
        ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 + static_cast<int>(ms);
    return ts;
}

}  // namespace

const TQDBVariant& TQDBExprNodeDateFunction::Evaluate() {
    switch (Op) {
        case TQDBExprOp::Now:
            // Each clock operator clears Value to its own storage type before setting it, so the
            // stored type matches what GetResultType reports.
            Value.Clear(TQDBStorageType::DateTime);
            Value.SetTimeStamp(LocalNow());
            break;
        case TQDBExprOp::CurrentDate:
            Value.Clear(TQDBStorageType::Date);
            Value.SetDate(DayNumberToDateTime(LocalNow().Date));
            break;
        case TQDBExprOp::CurrentTime:
            Value.Clear(TQDBStorageType::Time);
            Value.SetTime(MSecsToDateTime(LocalNow().Time));
            break;
        case TQDBExprOp::ToDate: {
            const TQDBVariant& text = Child(0).Evaluate();
            // The compiled format decides whether the result is a date, a time or a date-time.
            // Value is cleared to that type first, so a NULL input, or text the format fails to
            // parse, yields a typed NULL.
            const TQDBDeclaredType type = Format->ResultType();
            Value.Clear(DeclaredToStorage(type));
            if (text.IsNull()) break;
            const std::optional<TQDBTimeStamp> ts = Format->Parse(text.AsAnsiString());
            if (!ts) break;
            if (type == TQDBDeclaredType::Date) {
                Value.SetDate(DayNumberToDateTime(ts->Date));
            } else if (type == TQDBDeclaredType::Time) {
                Value.SetTime(MSecsToDateTime(ts->Time));
            } else {
                Value.SetTimeStamp(*ts);
            }
            break;
        }
        case TQDBExprOp::ToString: {
            const TQDBVariant& v = Child(0).Evaluate();
            Value.Clear(TQDBStorageType::String);
            if (!v.IsNull()) {
                // A time has no date of its own: its date part is day 0 of
                // the date-time scale, 30 December 1899.
                TQDBTimeStamp ts = v.AsTimeStamp();
                if (ts.Date == kNoDate) ts.Date = kDateDelta;
                Value.SetAnsiString(Format->Format(ts));
            }
            break;
        }
        case TQDBExprOp::Extract: {
            const TQDBVariant& v = Child(0).Evaluate();
            Value.Clear(TQDBStorageType::Word);
            if (v.IsNull()) break;
            int part = 0;
            if (Part == TQDBDatePart::Year || Part == TQDBDatePart::Month || Part == TQDBDatePart::Day) {
                // Year, month and day are decoded from the day number of the date part. A value
                // with no day number leaves the result NULL.
                const std::optional<int32_t> day = DateTimeToDayNumber(v.AsDate());
                if (!day) break;
                int year = 0;
                int month = 0;
                int dayOfMonth = 0;
                DecodeDayNumber(*day, year, month, dayOfMonth);
                part = Part == TQDBDatePart::Year ? year : Part == TQDBDatePart::Month ? month : dayOfMonth;
            } else {
                // Hour, minute and second come from milliseconds since midnight. For example,
                // 13:45:30 is 49530000 ms, giving 13 hours, 825 % 60 = 45 minutes and 49530 % 60 =
                // 30 seconds.
                const int32_t ms = DateTimeToMSecs(v.AsTime());
                part = Part == TQDBDatePart::Hour     ? ms / 3600000
                       : Part == TQDBDatePart::Minute ? ms / 60000 % 60
                                                      : ms / 1000 % 60;
            }
            Value.SetInteger(part);
            break;
        }
        default:
            RaiseError(kErrExprUnknownDateOp, "Unknown operator: '%s'", OperatorName(Op));
    }
    return Value;
}

TQDBDeclaredType TQDBExprNodeDateFunction::GetResultType() {
    switch (Op) {
        case TQDBExprOp::Now:
            return TQDBDeclaredType::DateTime;
        case TQDBExprOp::CurrentDate:
            return TQDBDeclaredType::Date;
        case TQDBExprOp::CurrentTime:
            return TQDBDeclaredType::Time;
        case TQDBExprOp::ToDate:
            // TODATE's type is whatever its format produces, the same type Evaluate clears Value
            // to.
            return Format->ResultType();
        case TQDBExprOp::ToString:
            return TQDBDeclaredType::String;
        case TQDBExprOp::Extract:
            return TQDBDeclaredType::Word;
        default:
            RaiseError(kErrExprUnknownDateOp, "Unknown operator: '%s'", OperatorName(Op));
    }
}

int32_t TQDBExprNodeDateFunction::GetResultSize() {
    // Only TOSTRING has a width, which the compiled format reports.
    return Op == TQDBExprOp::ToString ? Format->ResultSize() : 0;
}

}  // namespace qdb
