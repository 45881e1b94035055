// Native error codes raised by the tables layer (field types, engine values,
// table metadata). Part of the tables layer; calls nothing.
//
// Codes that the engine shares with other layers keep their numbers (the
// field-number check, the stream read failure); the others form one block of
// their own so that a code in a message names exactly one failure.
#pragma once

namespace qdb {

inline constexpr int kErrInvalidFieldNumber = 10110;
inline constexpr int kErrStreamRead = 10146;

inline constexpr int kErrUnknownDataType = 30500;
inline constexpr int kErrDivision = 30501;
inline constexpr int kErrUnsupportedDataType = 30502;
inline constexpr int kErrValueIsNull = 30503;
inline constexpr int kErrBufferSizeExceeded = 30504;
inline constexpr int kErrIncompatibleTypes = 30505;
inline constexpr int kErrUnknownReturnCode = 30506;
inline constexpr int kErrUnsupportedVariantType = 30507;
inline constexpr int kErrNotNumericOperator = 30508;
inline constexpr int kErrCannotInvert = 30509;
inline constexpr int kErrGettingFieldData = 30510;
inline constexpr int kErrInvalidFieldSize = 30511;
inline constexpr int kErrInvalidValueSize = 30512;

inline constexpr int kErrDuplicateFieldName = 30520;
inline constexpr int kErrUnknownConstraintType = 30521;
inline constexpr int kErrDifferentListsLength = 30522;
inline constexpr int kErrMethodNotOverridden = 30523;
inline constexpr int kErrNotImplemented = 30524;
inline constexpr int kErrFieldNumberNotFound = 30525;
inline constexpr int kErrFieldNotFound = 30526;
inline constexpr int kErrIndexNameNotFound = 30527;
inline constexpr int kErrIndexNotFound = 30528;
inline constexpr int kErrBlobBlockSize = 30529;
inline constexpr int kErrConstraintNotNull = 30530;
inline constexpr int kErrConstraintPrimaryDuplicate = 30531;
inline constexpr int kErrConstraintUniqueDuplicate = 30532;
inline constexpr int kErrConstraintBelowMinimum = 30533;
inline constexpr int kErrConstraintAboveMaximum = 30534;
inline constexpr int kErrNameTooLong = 30535;
inline constexpr int kErrInvalidMetadata = 30536;
inline constexpr int kErrListIndex = 30537;
inline constexpr int kErrInvalidRecordSize = 30538;

}  // namespace qdb
