// Arithmetic nodes: the n-ary sum, negation, product and quotient through
// the engine value arithmetic, and the numeric functions over extended
// floating values. A NULL operand gives a NULL result.
#include <cmath>
#include <limits>
#include <random>

#include "query/QDBExprErrors.h"
#include "query/QDBExprNodes.h"
#include "store/QDBExcept.h"
#include "tables/QDBTableErrors.h"

namespace qdb {

namespace {

// Raised when a function operand is not of numeric storage; the operator's name goes into the
// message.
[[noreturn]] void RaiseNotNumeric(TQDBExprOp op) {
    RaiseError(kErrNotNumericOperator, "Not numeric argument in numeric operator '%s'", OperatorName(op));
}

// Narrows an extended value to int32 for the integer-valued functions. The range test is written
// as a negated conjunction, so NaN also raises the overflow error, because it fails both
// comparisons. For example 2147483648.0 raises while -2147483648.0 passes.
int32_t ToInteger(long double v, TQDBExprOp op) {
    if (!(v >= static_cast<long double>(std::numeric_limits<int32_t>::min()) &&
          v <= static_cast<long double>(std::numeric_limits<int32_t>::max()))) {
        RaiseError(kErrExprIntegerOverflow, "Integer overflow in function '%s'", OperatorName(op));
    }
    return static_cast<int32_t>(v);
}

// One generator serves the whole process. It is seeded once from std::random_device on the first
// call and shared by every RAND evaluation.
std::mt19937& RandomSource() {
    static std::mt19937 source{std::random_device{}()};
    return source;
}

}  // namespace

// The four operators work through the engine's variant arithmetic, so the result's storage type
// follows the operands rather than being forced to a floating value. Every other operator goes to
// EvaluateFunction.
const TQDBVariant& TQDBExprNodeArithmetic::Evaluate() {
    switch (Op) {
        case TQDBExprOp::Sum:
            Value.Assign(Child(0).Evaluate());
            // Sum is n-ary: the first child is assigned and each further child is added in order,
            // so children a, b and c give (a + b) + c.
            for (size_t i = 1; i < ChildCount(); ++i) Value.Add(Child(i).Evaluate());
            break;
        case TQDBExprOp::Negate:
            Value.Assign(Child(0).Evaluate());
            Value.Invert();
            break;
        case TQDBExprOp::Multiply:
            // Multiply and Divide read only the first two children.
            Value.Assign(Child(0).Evaluate());
            Value.Multiply(Child(1).Evaluate());
            break;
        case TQDBExprOp::Divide:
            Value.Assign(Child(0).Evaluate());
            Value.Divide(Child(1).Evaluate());
            break;
        default:
            EvaluateFunction();
            break;
    }
    return Value;
}

void TQDBExprNodeArithmetic::EvaluateFunction() {
    // Only operators whose enum value lies from Abs to Sqrt count as functions. Any other operator
    // raises before the child is evaluated.
    if (Op < TQDBExprOp::Abs || Op > TQDBExprOp::Sqrt) {
        RaiseError(kErrExprUnknownArithmeticOp, "Unknown operator: '%s'", OperatorName(Op));
    }
    const TQDBVariant& arg = Child(0).Evaluate();
    // Computed before the NULL test, so a NULL argument still yields a NULL of the declared result
    // type: Integer for CEIL, Double for EXP.
    const TQDBStorageType resultStorage = DeclaredToStorage(GetResultType());
    if (arg.IsNull()) {
        Value.Clear(resultStorage);
        return;
    }
    if (!IsNumericStorage(arg.Type())) RaiseNotNumeric(Op);
    const long double x = arg.AsExtended();
    // ABS and SQR stay in variant arithmetic and keep the argument's storage type, as
    // GetResultType reports. The remaining functions work on x and store a double or an int32.
    switch (Op) {
        case TQDBExprOp::Abs:
            Value.Assign(arg);
            if (x < 0) Value.Invert();
            return;
        case TQDBExprOp::Sqr:
            Value.Assign(arg);
            Value.Multiply(arg);
            return;
        default:
            break;
    }
    Value.Clear(resultStorage);
    switch (Op) {
        case TQDBExprOp::Acos:
            Value.SetDouble(static_cast<double>(std::acos(x)));
            break;
        case TQDBExprOp::Asin:
            Value.SetDouble(static_cast<double>(std::asin(x)));
            break;
        case TQDBExprOp::Atan:
            Value.SetDouble(static_cast<double>(std::atan(x)));
            break;
        case TQDBExprOp::Cos:
            Value.SetDouble(static_cast<double>(std::cos(x)));
            break;
        case TQDBExprOp::Exp:
            Value.SetDouble(static_cast<double>(std::exp(x)));
            break;
        case TQDBExprOp::Log:
            Value.SetDouble(static_cast<double>(std::log(x)));
            break;
        case TQDBExprOp::Sin:
            Value.SetDouble(static_cast<double>(std::sin(x)));
            break;
        case TQDBExprOp::Sqrt:
            Value.SetDouble(static_cast<double>(std::sqrt(x)));
            break;
        case TQDBExprOp::Power: {
            const TQDBVariant& y = Child(1).Evaluate();
            // A NULL exponent leaves Value as the NULL cleared above.
            if (y.IsNull()) return;
            if (!IsNumericStorage(y.Type())) RaiseNotNumeric(Op);
            Value.SetDouble(static_cast<double>(std::pow(x, y.AsExtended())));
            break;
        }
        case TQDBExprOp::Ceil:
            Value.SetInteger(ToInteger(std::ceil(x), Op));
            break;
        case TQDBExprOp::Floor:
            Value.SetInteger(ToInteger(std::floor(x), Op));
            break;
        case TQDBExprOp::Round:
            // The default rounding mode sends halves to the even neighbour.
            Value.SetInteger(ToInteger(std::nearbyint(x), Op));
            break;
        case TQDBExprOp::Sign:
            // NaN is neither above nor below zero, so it gives 0.
            Value.SetInteger(x > 0 ? 1 : x < 0 ? -1 : 0);
            break;
        case TQDBExprOp::Rand: {
            // The argument is truncated to an int32 bound n, and the result is drawn uniformly
            // from 0 to n - 1. For 6.7, n is 6 and the result lies in 0..5; any n of 1 or less
            // gives 0.
            const int32_t n = ToInteger(std::trunc(x), Op);
            if (n <= 1) {
                Value.SetInteger(0);
            } else {
                std::uniform_int_distribution<int32_t> pick(0, n - 1);
                Value.SetInteger(pick(RandomSource()));
            }
            break;
        }
        default:
            RaiseError(kErrExprUnknownArithmeticOp, "Unknown operator: '%s'", OperatorName(Op));
    }
}

// CEIL, FLOOR, RAND, ROUND and SIGN are declared Integer, matching their SetInteger calls; every
// remaining function is declared Double.
TQDBDeclaredType TQDBExprNodeArithmetic::GetResultType() {
    switch (Op) {
        case TQDBExprOp::Sum:
        case TQDBExprOp::Multiply:
        case TQDBExprOp::Divide:
            return TQDBExprNode::GetResultType();
        case TQDBExprOp::Negate:
        case TQDBExprOp::Abs:
        case TQDBExprOp::Sqr:
            return Child(0).GetResultType();
        case TQDBExprOp::Ceil:
        case TQDBExprOp::Floor:
        case TQDBExprOp::Rand:
        case TQDBExprOp::Round:
        case TQDBExprOp::Sign:
            return TQDBDeclaredType::Integer;
        default:
            return TQDBDeclaredType::Double;
    }
}

int32_t TQDBExprNodeArithmetic::GetResultSize() {
    // Only SUM reports a size, taken from the base class; every other operator reports 0.
    return Op == TQDBExprOp::Sum ? TQDBExprNode::GetResultSize() : 0;
}

}  // namespace qdb
