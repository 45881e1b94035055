// Native codes and fixed texts of the dataset layer's messages, and the two
// exception classes the layer adds to the engine's one: EQDBDatabaseError for
// component misuse that carries no native code of its own, and
// EQDBEngineError for the cursor's record-level status codes. Dataset layer;
// calls the store layer (the exception base).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "store/QDBExcept.h"

namespace qdb {

// A component error without a native code of its own ("Database name
// missing", "Missing TableName property", ...): NativeError() is 0 and the
// message is the text alone.
class EQDBDatabaseError : public EQDBException {
public:
    explicit EQDBDatabaseError(std::string text) : EQDBException(0, std::move(text)) {}
};

[[noreturn]] void RaiseDatabaseError(std::string text);

// The silent exception of an operation a handler chose to abort (daAbort):
// callers let it pass without showing a message.
class EQDBAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// The dataset's error for a cursor status code (-1 .. -13). The message is
// "Tamarack Engine Error # " + code + " " + text; NativeError() is the status
// code itself, Text() the text alone.
class EQDBEngineError : public EQDBException {
public:
    EQDBEngineError(int32_t status, std::string text);
    int32_t Status() const noexcept { return NativeError(); }
    const std::string& Text() const noexcept { return m_text; }

private:
    std::string m_text;
};

// Raises EQDBEngineError for a non-zero status; text is the cursor's caught
// message, used for -8 (and for codes outside the table).
void CheckCursorStatus(int32_t status, const std::string& caughtText);

// ---- sessions and databases --------------------------------------------------

inline constexpr int kErrEngineNotInitialized = 20007;   // "Database Engine is not initialized"
inline constexpr int kErrInvalidSessionName = 20002;     // "Invalid session name '%s'"
inline constexpr int kErrWrongPassword = 30445;          // "Cannot open database because incorrect password"
inline constexpr int kErrCannotConvertDatabase = 20238;  // repair during open failed
inline constexpr int kErrOperationFailed = 30456;        // "Operation %s failed: %s"

inline constexpr char kTextDatabaseNameMissing[] = "Database name missing";
inline constexpr char kTextDatabaseOpen[] = "Cannot perform this operation on an open database";
inline constexpr char kTextDatabaseClosed[] = "Cannot perform this operation on a closed database";
inline constexpr char kTextDatabaseFileMissing[] = "Database file '%s' does not exist";
inline constexpr char kTextDatabaseOpenError[] = "Database open error";
inline constexpr char kTextCannotCreateDatabase[] = "Cannot create database";
inline constexpr char kTextAlreadyInTransaction[] = "Database already in transaction";
inline constexpr char kTextSessionActive[] = "Cannot perform this operation on an active session";
inline constexpr char kTextSessionNameMissing[] = "Session name missing";
inline constexpr char kTextDuplicateSessionName[] = "Duplicate session name '%s'";
inline constexpr char kTextAutoSessionNameOn[] = "Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr char kTextAutoSessionManySessions[] =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
inline constexpr char kTextAutoSessionAdd[] =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";
inline constexpr char kTextNeedRepairQuestion[] =
    "Database file was not correctly closed last time. Do you want to repair it?";
inline constexpr char kTextOldFormatNotice[] =
    "Database file you are opening is of old format. It will be converted to the current Tamarack Database "
    "format now. It is recommended to make a backup of the database before continuing.";
inline constexpr char kTextCannotConvert[] =
    "Database cannot be converted to the new format. Please make a backup of the database file and contact "
    "support";
inline constexpr char kTextUnknownError[] = "Unknown error";
inline constexpr char kTextCompacting[] = "Compacting Database...";
inline constexpr char kTextRepairing[] = "Repairing Database...";
inline constexpr char kTextChangingPassword[] = "Changing Database Password...";
inline constexpr char kTextChangingSettings[] = "Changing Database Settings...";

// ---- datasets ------------------------------------------------------------------

inline constexpr int kErrCreateTableHandle = 20001;     // "Error creating table handle"
inline constexpr int kErrCannotRetrieveRecord = 10026;  // "Cannot retreive record"
inline constexpr int kErrLocateClosed = 10271;          // "Cannot perform LOCATE on a closed dataset"
inline constexpr int kErrPostNotOpen = 10029;           // "Dataset is not opened"
inline constexpr int kErrPostNotEditing = 10030;        // "Dataset is not in insert or edit mode"
inline constexpr int kErrPostReadOnly = 10032;          // "Dataset is in read only mode"
inline constexpr int kErrDeleteNotOpen = 10068;         // "Dataset is not opened"
inline constexpr int kErrDeleteReadOnly = 10069;        // "Dataset is in read only mode"
inline constexpr int kErrAddNotOpen = 10075;            // "Dataset is not opened"
inline constexpr int kErrAddNotInserting = 10076;       // "Dataset is not in insert mode"
inline constexpr int kErrAddReadOnly = 10077;           // "Dataset is in read only mode"
inline constexpr int kErrSetFieldState = 10007;         // "Dataset not in edit or insert mode"
inline constexpr int kErrFieldNotInIndex = 20019;       // "Field %s is not in the current index"
inline constexpr int kErrBlobStreamReadOnly = 10106;    // "Dataset is in read only mode"
inline constexpr int kErrBlobRequestReadOnly = 10107;   // "Dataset is in read only mode"
inline constexpr int kErrCopyIntoItself = 30447;        // "Cannot copy table '%s.%s' into it self"
inline constexpr int kErrCopyTargetExists = 30448;      // "Table '%s.%s' already exists"
inline constexpr int kErrCopyCreateFailed = 30450;      // "Create table '%s.%s' error: '%s'"

// "Nil pointer occured": an engine-facing step found no cursor.
inline constexpr int kErrNoCursorRecord = 10101;
inline constexpr int kErrNoCursorNavigate = 10102;
inline constexpr int kErrNoCursorEdit = 10103;
inline constexpr int kErrNoCursorField = 10104;
inline constexpr int kErrNoCursorBlob = 10105;
inline constexpr int kErrNoCursorTable = 10108;

inline constexpr char kTextNilPointer[] = "Nil pointer occured";
inline constexpr char kTextDatabaseNameBlank[] = "DatabaseName property is blank";
inline constexpr char kTextMissingTableName[] = "Missing TableName property";
inline constexpr char kTextInTransaction[] = "Cannot perform '%s' operation on a database in transaction";
inline constexpr char kTextTerminatedByUser[] = "Terminated by User.";
inline constexpr char kTextFieldCopiedNull[] =
    "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to error: %s\r\n";
inline constexpr char kTextRecordNotImported[] =
    "Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n";

// The dataset base's own messages.
inline constexpr char kTextDataSetClosed[] = "Cannot perform this operation on a closed dataset";
inline constexpr char kTextDataSetOpen[] = "Cannot perform this operation on an open dataset";
inline constexpr char kTextNotEditing[] = "Dataset not in edit or insert mode";
inline constexpr char kTextReadOnlyDataSet[] = "Cannot modify a read-only dataset";
inline constexpr char kTextFieldNotFound[] = "Field '%s' not found";
inline constexpr char kTextFieldRequired[] = "Field '%s' must have a value";
inline constexpr char kTextFieldReadOnly[] = "Field '%s' cannot be modified";
inline constexpr char kTextDuplicateFieldName[] = "Duplicate field name '%s'";
inline constexpr char kTextNoDataSetEmpty[] = "Cannot perform this operation on an empty dataset";
inline constexpr char kTextCircularLink[] = "Circular datalinks are not allowed";
inline constexpr char kTextNoMasterIndex[] =
    "Detail table '%s' needs IndexName or IndexFieldNames for MasterFields";
inline constexpr char kTextIndexNotFound[] = "Index '%s' not found";
inline constexpr char kTextNoIndexForFields[] = "No index for fields '%s'";

// Builds a message from a format and its arguments the way engine messages
// are built, without the native-error suffix.
std::string FormatMessageArgs(std::string_view format, std::span<const FormatArg> args);
template <typename... Args>
std::string FormatMessage(std::string_view format, Args&&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{detail::ToFormatArg(std::forward<Args>(args))...};
    return FormatMessageArgs(format, list);
}

}  // namespace qdb
