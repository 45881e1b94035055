// Native error codes of the SQL statement processor, the statements and the
// operators of SELECT. Messages that name a token carry its line and column.
// SQL layer; calls nothing.
#pragma once

namespace qdb {

// ---- statement dispatch and the query grammar ----
inline constexpr int kErrSqlBlankScript = 30145;       // "Blank SQL command"
inline constexpr int kErrSqlCreateObjectType = 30147;  // "Object type keyword expected, but ..."
inline constexpr int kErrSqlCreateEnd = 30148;         // "Unexpected end of SQL command ..."
inline constexpr int kErrSqlDropObjectType = 30149;
inline constexpr int kErrSqlDropEnd = 30150;
inline constexpr int kErrSqlAlterObjectType = 30151;
inline constexpr int kErrSqlAlterEnd = 30152;
inline constexpr int kErrSqlRenameEnd = 30353;
inline constexpr int kErrSqlKeywordExpected = 30153;  // "SQL token expected, but '%s' found ..." (a keyword)
inline constexpr int kErrSqlTokenExpected = 30154;    // the same for any other token
inline constexpr int kErrSqlEndExpected = 20260;      // "End of SQL command expected, but ..."
inline constexpr int kErrSqlTopInteger = 30158;       // "Integer expected, but ..."
inline constexpr int kErrSqlTopSecondInteger = 30159;
inline constexpr int kErrSqlExpressionExpected = 30160;  // "Expression expected, but ..."
inline constexpr int kErrSqlPseudonymExpected = 30162;   // "Field pseudonym expected, but ..."
inline constexpr int kErrSqlFieldAfterComma = 30163;     // "Field name expected, but ..."
inline constexpr int kErrSqlFieldListExpected = 30164;   // "Field list expected, but ..."
inline constexpr int kErrSqlIntoTableName = 30165;       // "Table name expected, but ..."
inline constexpr int kErrSqlIntoSecondName = 30166;
inline constexpr int kErrSqlUsingParen = 30167;
inline constexpr int kErrSqlJoinUnexpected = 30168;  // "Unexpected token '%s' found ..." (30168-30174)
inline constexpr int kErrSqlJoinExpected = 30175;    // "Token 'JOIN' expected ..."
inline constexpr int kErrSqlJoinTable = 30176;       // "Table name expected, but ..."
inline constexpr int kErrSqlFromPseudonym = 30177;
inline constexpr int kErrSqlPasswordQuoted = 30178;  // "Quoted password expected (for PASSWORD ...)"
inline constexpr int kErrSqlFromItem = 30179;        // "Field name expected, but ..."
inline constexpr int kErrSqlTableName = 30180;       // "Table name expected, but ..." (30180-30183)
inline constexpr int kErrSqlFromExpected = 30184;    // "Token 'FROM' expected ..."
inline constexpr int kErrSqlGroupBy = 30185;         // "Token 'BY' expected ..." after GROUP
inline constexpr int kErrSqlSortField = 30187;       // "Field name expected, but ..."
inline constexpr int kErrSqlOrderBy = 30188;         // "Token 'BY' expected ..." after ORDER
inline constexpr int kErrSqlSortSpec = 30189;        // "Sort specification expected, but ..."
inline constexpr int kErrSqlCorrespondingParen = 30193;
inline constexpr int kErrSqlSelectExpected = 30194;  // "Token 'SELECT' expected ..."
inline constexpr int kErrSqlOrderColumn = 30195;     // "Column '%s' from ORDER BY clause not found"
inline constexpr int kErrSqlUnionInto = 20272;       // "UNION subselect cannot contain INTO caluse. ..."
inline constexpr int kErrSqlGroupField = 10409;      // "Field name expected, but expression '%s...' ..."
inline constexpr int kErrSqlMissingParen = 30492;    // "Missing symbol ')' at line %d, column %d"

// ---- INSERT, UPDATE, DELETE ----
inline constexpr int kErrSqlInsertBlank = 30204;
inline constexpr int kErrSqlInsertValuesEnd = 30203;
inline constexpr int kErrSqlInsertEnd = 30205;
inline constexpr int kErrSqlInsertInto = 30206;
inline constexpr int kErrSqlInsertTable = 30207;
inline constexpr int kErrSqlInsertSecondName = 30208;
inline constexpr int kErrSqlInsertPassword = 30210;
inline constexpr int kErrSqlInsertColumn = 2156;
inline constexpr int kErrSqlInsertListEnd = 30212;      // "')' or ',' symbol expected, but ..."
inline constexpr int kErrSqlInsertValuesParen = 30214;  // "'(' symbol expected, but ..."
inline constexpr int kErrSqlInsertValue = 30357;        // "Error parsing parameter '%s' at line ..."
inline constexpr int kErrSqlInsertCounts = 20259;       // "Number of field names doesn't equal ..."
inline constexpr int kErrSqlInsertQueryParen = 20256;   // "Missing symbol ')' at line %d, column %d"
inline constexpr int kErrSqlInsertNoValue = 30356;  // "Parameter Value undefined (FieldName='%s', Type='%s')"
inline constexpr int kErrSqlValueIsNull = 30359;    // "Value is Null"
inline constexpr int kErrSqlUpdateBlank = 30216;
inline constexpr int kErrSqlUpdateTable = 30217;
inline constexpr int kErrSqlUpdatePassword = 30219;
inline constexpr int kErrSqlUpdateSet = 30220;
inline constexpr int kErrSqlUpdateEquals = 30221;
inline constexpr int kErrSqlUpdateComma = 30222;
inline constexpr int kErrSqlUpdateEnd = 30223;
inline constexpr int kErrSqlUpdateCloseParen = 30494;
inline constexpr int kErrSqlUpdateListEquals = 30495;
inline constexpr int kErrSqlDeleteEnd = 30224;
inline constexpr int kErrSqlTableLockedWrite = 20223;   // "Table is locked" (UPDATE, DELETE)
inline constexpr int kErrSqlTableLockedInsert = 20224;  // "Table is locked" (INSERT ... query)
inline constexpr int kErrSqlTableLockedRead = 20225;    // "Table is locked" (SELECT)
inline constexpr int kErrSqlCannotUnlock = 20226;       // "Cannot unlock table"

// ---- table and index statements ----
inline constexpr int kErrSqlColumnName = 30227;     // "Field name expected, but ..."
inline constexpr int kErrSqlColumnType = 30228;     // "Field type expected, but ..."
inline constexpr int kErrSqlColumnListEnd = 30229;  // "')' or ',' symbol expected, but ..."
inline constexpr int kErrSqlSizeParen = 30233;      // "'(' symbol expected, but ..."
inline constexpr int kErrSqlSizeNumber = 30235;     // "Decimal constant expected, but ..."
inline constexpr int kErrSqlSizeClose = 30236;
inline constexpr int kErrSqlUnknownType = 30237;        // "Unknown field type '%s' at line %d, column %d"
inline constexpr int kErrSqlNotNull = 30238;            // "'NULL' expected (for NOT NULL), but ..."
inline constexpr int kErrSqlDefaultTwice = 30239;       // "default value for column '%s' declared twice"
inline constexpr int kErrSqlIfNotExists = 30240;        // "Token 'NOT' / 'EXISTS' expected ..."
inline constexpr int kErrSqlTableExists = 30247;        // "Cannot create table. Table '%s' already exists"
inline constexpr int kErrSqlCreateTable = 30248;        // "Error creating table: '%s'"
inline constexpr int kErrSqlDropTable = 30250;          // "Error dropping table: '%s'"
inline constexpr int kErrSqlAlterWord = 30252;          // "ADD, DROP or MODIFY keyword expected, but ..."
inline constexpr int kErrSqlAlterFieldMissing = 30259;  // "Field '%s' not found"
inline constexpr int kErrSqlAlterTable = 30265;         // "Error altering table: '%s'"
inline constexpr int kErrSqlAutoincUnexpected = 30294;  // "Unexpected token '%s' found ..."
inline constexpr int kErrSqlAutoincType = 30295;        // "Unsupported Autoinc DataType (%s) found ..."
inline constexpr int kErrSqlRestructure = 30347;        // "Restructure table error: '%s'"
inline constexpr int kErrSqlFieldExists = 30351;        // "Field by name '%s' already exists"
inline constexpr int kErrSqlRenameTo = 30352;           // "Token 'TO' expected ..."
inline constexpr int kErrSqlTruncate = 30491;           // "Error truncating table: '%s'"
inline constexpr int kErrSqlIndexKeyword = 30241;       // "'INDEX' keyword expected, but ..."
inline constexpr int kErrSqlIndexName = 30242;          // "index name expected, but ..."
inline constexpr int kErrSqlIndexOn = 30243;            // "'ON' keyword expected, but ..."
inline constexpr int kErrSqlIndexTable = 30244;         // "Table name expected, but ..."
inline constexpr int kErrSqlIndexParen = 30245;         // "'(' symbol expected, but ..."
inline constexpr int kErrSqlIndexColumn = 30246;        // "Field name expected, but ..."
inline constexpr int kErrSqlIndexListEnd = 30249;       // "')' or ',' symbol expected, but ..."
inline constexpr int kErrSqlDropIndex = 30251;          // "Table name expected, but ..." / ". expected"
inline constexpr int kErrSqlTransactionWord = 30254;    // "Token 'TRANSACTION' expected ..." and the like
inline constexpr int kErrSqlInTransaction = 30255;      // "Database already in transaction"

// ---- SELECT execution ----
inline constexpr int kErrSqlWhereNotApplicable = 30144;   // "Search condition is not applicable"
inline constexpr int kErrSqlHavingNotApplicable = 20244;  // "Having condition is not applicable"
inline constexpr int kErrSqlFieldNotFound = 30197;        // "Field '%s' not found"
inline constexpr int kErrSqlAmbiguousField = 10404;       // "Ambiguous field reference to '%s'"
inline constexpr int kErrSqlTableOpen = 10303;            // "Cannot open table %s, InMemory = %d"
inline constexpr int kErrSqlNotInGroupBy = 10405;         // "Field is not included in GROUP BY list. ..."
inline constexpr int kErrSqlExprNotInGroupBy =
    10406;  // "Expression (Name=...) cannot be used with GROUP BY. ..."
inline constexpr int kErrSqlGroupFieldMissing = 10407;  // "Invalid field for GROUP BY. ..."
inline constexpr int kErrSqlCompareValues = 10328;    // "Cannot compare values for fields: %s, %s. Error: %s"
inline constexpr int kErrSqlUnionListLength = 10337;  // "Error - different lists length. L1 = %d, L2 = %d"
inline constexpr int kErrSqlUnionEmptyList = 10338;   // "Empty field list, item count = %d"
inline constexpr int kErrSqlOrderNumber = 10339;      // "Invalid field number in ORDER BY clause: %d"
inline constexpr int kErrSqlInvalidTableReference = 30327;  // "Invalid table name in reference. ..."
inline constexpr int kErrSqlImport = 10403;  // "Error importing table. Cannot copy data due to error: %s\r\n"
inline constexpr int kErrSqlSubqueryFields = 20246;  // "Subquery must have only one result field, ..."
inline constexpr int kErrSqlNestingTooDeep =
    31001;                                     // "SQL statement is nested too deeply at line %d, column %d"
inline constexpr int kErrSqlNoResult = 31002;  // a statement without a result asked for one
inline constexpr int kErrSqlTemporaryTable = 31003;  // "Temporary table cannot hold the result: %s"
inline constexpr int kErrSqlEngineStatus = 31004;    // "Tamarack Engine Error # %d %s"
inline constexpr int kErrSqlInTransactionDDL =
    31005;  // "Cannot perform '%s' operation on a database in transaction"

}  // namespace qdb
