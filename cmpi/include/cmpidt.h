/*
 * CMPI 2.0 data types: scalar typedefs, type / state / return-code
 * constants, CMPIValue, CMPIData, CMPIStatus and the forward declarations
 * of the encapsulated object types. Layouts here are binary interface:
 * member types and order must not change.
 */
#ifndef CMPIDT_H
#define CMPIDT_H

#include "cmpios.h"

/* Interface level. 2.0 is the default; 2.0 implies the 1.0 base set. */
#define CMPIVersion100 100
#define CMPIVersion200 200

#ifdef CMPI_VERSION
#if CMPI_VERSION == 200
#ifndef CMPI_VER_200
#define CMPI_VER_200 1
#endif
#elif CMPI_VERSION == 100
#ifndef CMPI_VER_100
#define CMPI_VER_100 1
#endif
#else
#error "CMPI_VERSION must be 100 or 200"
#endif
#else
#ifndef CMPI_VER_200
/* Without CMPI_VERSION the 2.0 level is chosen, and a value other than 100 or 200 stops the build,
   so the tests below can rely on one level being set. */
#define CMPI_VER_200 1
#endif
#endif

#ifdef CMPI_VER_200
#ifndef CMPI_VER_100
/* Lets code that tests only for CMPI_VER_100 keep working in a 2.0 build. It also means that this
   macro alone does not show a 1.0 build. */
#define CMPI_VER_100 1
#endif
#define CMPICurrentVersion CMPIVersion200
#else
#define CMPICurrentVersion CMPIVersion100
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- encapsulated object types (defined in cmpift.h) ---- */
struct _CMPIBroker;
/* These types stay incomplete in this header, so it can use them only through pointers, and their
   layouts can be defined in cmpift.h without a circular include. */
struct _CMPIInstance;
struct _CMPIObjectPath;
struct _CMPIArgs;
struct _CMPISelectExp;
struct _CMPISelectCond;
struct _CMPISubCond;
struct _CMPIPredicate;
struct _CMPIEnumeration;
struct _CMPIArray;
struct _CMPIString;
struct _CMPIResult;
struct _CMPIContext;
struct _CMPIDateTime;
#ifdef CMPI_VER_200
struct _CMPIError;
#endif

typedef struct _CMPIBroker CMPIBroker;
typedef struct _CMPIInstance CMPIInstance;
typedef struct _CMPIObjectPath CMPIObjectPath;
typedef struct _CMPIArgs CMPIArgs;
typedef struct _CMPISelectExp CMPISelectExp;
typedef struct _CMPISelectCond CMPISelectCond;
typedef struct _CMPISubCond CMPISubCond;
typedef struct _CMPIPredicate CMPIPredicate;
typedef struct _CMPIEnumeration CMPIEnumeration;
typedef struct _CMPIArray CMPIArray;
typedef struct _CMPIString CMPIString;
typedef struct _CMPIResult CMPIResult;
typedef struct _CMPIContext CMPIContext;
typedef struct _CMPIDateTime CMPIDateTime;
#ifdef CMPI_VER_200
typedef struct _CMPIError CMPIError;
#endif

/* ---- scalar typedefs ---- */
/* CMPIBoolean is one byte everywhere; never C++ bool. */
typedef unsigned char CMPIBoolean;
/* The same C type as CMPIUint16, so overloads and templates cannot tell a character from a number;
   only the CMPIType tag does. */
typedef unsigned short CMPIChar16;
typedef unsigned char CMPIUint8;
typedef unsigned short CMPIUint16;
typedef unsigned int CMPIUint32;
typedef unsigned long long CMPIUint64;
/* Spelled signed because the signedness of plain char depends on the platform. */
typedef signed char CMPISint8;
typedef short CMPISint16;
typedef signed int CMPISint32;
typedef long long CMPISint64;
typedef float CMPIReal32;
typedef double CMPIReal64;

/* 16 bits hold every tag below: the largest plain array tag, CMPI_charsptrA, is 0x3A00. */
typedef unsigned short CMPIType;
/* Unsigned matters here, since CMPI_badValue is 0x8000, the top bit. */
typedef unsigned short CMPIValueState;
typedef unsigned int CMPICount;
typedef unsigned int CMPIFlags;

#ifdef CMPI_VER_200
typedef void *CMPIMsgFileHandle;
/* An alias of void, so it can be used only behind a pointer. */
typedef void CMPIGcStat;
#endif

/* ---- CMPIType values ---- */
#define CMPI_null 0

/* Each family of types has its own bit range, so one AND finds the family. Here boolean is 2 and
   char16 is 3, and both contain the bit of CMPI_SIMPLE. */
#define CMPI_SIMPLE  (2)
#define CMPI_boolean (2 + 0)
#define CMPI_char16  (2 + 1)

/* The family value equals its first member: CMPI_REAL and CMPI_real32 are both 8, CMPI_real64 is
   12. */
#define CMPI_REAL   ((2) << 2)
#define CMPI_real32 ((2 + 0) << 2)
#define CMPI_real64 ((2 + 1) << 2)

/* Unsigned types run from 0x80 to 0xB0 and signed ones from 0xC0 to 0xF0, so signed tags contain
   the CMPI_UINT bit too. A test for signed has to be (type & CMPI_SINT) == CMPI_SINT; a non-zero
   AND would also accept uint32, which is 0xA0. */
#define CMPI_UINT    ((8) << 4)
#define CMPI_SINT    ((8 + 4) << 4)
#define CMPI_uint8   ((8 + 0) << 4)
#define CMPI_uint16  ((8 + 1) << 4)
#define CMPI_uint32  ((8 + 2) << 4)
#define CMPI_uint64  ((8 + 3) << 4)
#define CMPI_sint8   ((8 + 4) << 4)
#define CMPI_sint16  ((8 + 5) << 4)
#define CMPI_sint32  ((8 + 6) << 4)
#define CMPI_sint64  ((8 + 7) << 4)
/* Works out to 0xC0, the value of CMPI_SINT and CMPI_sint8. It serves as a mask that is non-zero
   for any integer tag, not as a tag of its own. */
#define CMPI_INTEGER ((CMPI_UINT | CMPI_SINT))

/* The encapsulated types count upward from 0x1000: string is 0x1600, dateTime 0x1800. Their low
   bits are numbers, not flags, so a single type has to be compared whole. */
#define CMPI_ENC         ((16) << 8)
#define CMPI_instance    ((16 + 0) << 8)
#define CMPI_ref         ((16 + 1) << 8)
#define CMPI_args        ((16 + 2) << 8)
#define CMPI_class       ((16 + 3) << 8)
#define CMPI_filter      ((16 + 4) << 8)
#define CMPI_enumeration ((16 + 5) << 8)
#define CMPI_string      ((16 + 6) << 8)
#define CMPI_chars       ((16 + 7) << 8)
#define CMPI_dateTime    ((16 + 8) << 8)
#define CMPI_ptr         ((16 + 9) << 8)
#define CMPI_charsptr    ((16 + 10) << 8)

/* Bit 0x2000 is used by none of the element types, so type & ~CMPI_ARRAY gives the element type
   back: CMPI_stringA is 0x3600 and yields 0x1600. */
#define CMPI_ARRAY    ((1) << 13)
#define CMPI_SIMPLEA  (CMPI_ARRAY | CMPI_SIMPLE)
#define CMPI_booleanA (CMPI_ARRAY | CMPI_boolean)
#define CMPI_char16A  (CMPI_ARRAY | CMPI_char16)

#define CMPI_REALA   (CMPI_ARRAY | CMPI_REAL)
#define CMPI_real32A (CMPI_ARRAY | CMPI_real32)
#define CMPI_real64A (CMPI_ARRAY | CMPI_real64)

#define CMPI_UINTA    (CMPI_ARRAY | CMPI_UINT)
#define CMPI_uint8A   (CMPI_ARRAY | CMPI_uint8)
#define CMPI_uint16A  (CMPI_ARRAY | CMPI_uint16)
#define CMPI_uint32A  (CMPI_ARRAY | CMPI_uint32)
#define CMPI_uint64A  (CMPI_ARRAY | CMPI_uint64)
#define CMPI_SINTA    (CMPI_ARRAY | CMPI_SINT)
#define CMPI_sint8A   (CMPI_ARRAY | CMPI_sint8)
#define CMPI_sint16A  (CMPI_ARRAY | CMPI_sint16)
#define CMPI_sint32A  (CMPI_ARRAY | CMPI_sint32)
#define CMPI_sint64A  (CMPI_ARRAY | CMPI_sint64)
#define CMPI_INTEGERA (CMPI_ARRAY | CMPI_INTEGER)

#define CMPI_ENCA      (CMPI_ARRAY | CMPI_ENC)
#define CMPI_stringA   (CMPI_ARRAY | CMPI_string)
#define CMPI_charsA    (CMPI_ARRAY | CMPI_chars)
#define CMPI_dateTimeA (CMPI_ARRAY | CMPI_dateTime)
#define CMPI_instanceA (CMPI_ARRAY | CMPI_instance)
#define CMPI_refA      (CMPI_ARRAY | CMPI_ref)
#define CMPI_charsptrA (CMPI_ARRAY | CMPI_charsptr)

/* Key types; only meaningful when the state carries CMPI_keyValue. */
#define CMPI_keyInteger (CMPI_sint64)
#define CMPI_keyString  (CMPI_string)
#define CMPI_keyBoolean (CMPI_boolean)
#define CMPI_keyRef     (CMPI_ref)

/* Types that only occur in query predicates. */
#define CMPI_charString      (CMPI_string)
/* The OR keeps the string tag and adds the type the text is read as: 0x1600 | 0xF0 gives 0x16F0. */
#define CMPI_integerString   (CMPI_string | CMPI_sint64)
#define CMPI_realString      (CMPI_string | CMPI_real64)
#define CMPI_numericString   (CMPI_string | CMPI_sint64 | CMPI_real64)
#define CMPI_booleanString   (CMPI_string | CMPI_boolean)
#define CMPI_dateTimeString  (CMPI_string | CMPI_dateTime)
/* ORing two encapsulated tags mixes their numbers, so the result can equal another tag: this one
   is 0x1700, the same as CMPI_chars. These values have meaning only in a predicate, and cannot
   share a switch with the plain tags. */
#define CMPI_classNameString (CMPI_string | CMPI_class)
#define CMPI_nameString      (CMPI_string | ((16 + 10) << 8))

#ifndef CMPI_NO_SYNONYM_SUPPORT
/* Second names for the same values, so data tagged with either name is identical. The matching
   union members further down are not under this switch. */
#define CMPI_Byte   CMPI_sint8
#define CMPI_Short  CMPI_sint16
#define CMPI_Int    CMPI_sint32
#define CMPI_Long   CMPI_sint64
#define CMPI_Float  CMPI_real32
#define CMPI_Double CMPI_real64

#define CMPI_ByteA   CMPI_sint8A
#define CMPI_ShortA  CMPI_sint16A
#define CMPI_IntA    CMPI_sint32A
#define CMPI_LongA   CMPI_sint64A
#define CMPI_FloatA  CMPI_real32A
#define CMPI_DoubleA CMPI_real64A
#endif

/* ---- CMPIValueState flags (combine; test with bit-AND) ---- */
#define CMPI_goodValue (0)
/* CMPI_goodValue is zero and cannot be found with an AND. A good key has the state 0x200 and a
   null key 0x300, so comparing a state with CMPI_goodValue also rejects good keys. */
#define CMPI_nullValue (1 << 8)
#define CMPI_keyValue  (2 << 8)
#define CMPI_notFound  (4 << 8)
#define CMPI_badValue  (0x80 << 8)

/* ---- CMPIValue ---- */
typedef struct _CMPIValuePtr {
    /* The pointer and the 4-byte count take 12 bytes on LP64, padded to 16 for alignment. */
    void *ptr;
    CMPICount length;
} CMPIValuePtr;

/* dataPtr makes the union 16 bytes on LP64; every CMPIData depends on it. */
typedef union _CMPIValue {
    /* All members share the same storage and the union does not record which one was set; the type
       in CMPIData does. Reading a wider member than was written picks up stale bytes. */
    CMPIUint64 uint64;
    CMPIUint32 uint32;
    CMPIUint16 uint16;
    CMPIUint8 uint8;
    CMPISint64 sint64;
    CMPISint32 sint32;
    CMPISint16 sint16;
    CMPISint8 sint8;
    CMPIReal64 real64;
    CMPIReal32 real32;
    CMPIBoolean boolean;
    CMPIChar16 char16;

    CMPIInstance *inst;
    CMPIObjectPath *ref;
    CMPIArgs *args;
    CMPISelectExp *filter;
    /* Capitalized because enum is a keyword. */
    CMPIEnumeration *Enum;
    CMPIArray *array;
    CMPIString *string;
    char *chars;
    CMPIDateTime *dateTime;
    CMPIValuePtr dataPtr;

    /* Typed like the members above, so these add no size; Int and sint32, for example, are one
       field under two names. */
    CMPISint8 Byte;
    CMPISint16 Short;
    CMPISint32 Int;
    CMPISint64 Long;
    CMPIReal32 Float;
    CMPIReal64 Double;
} CMPIValue;

typedef struct _CMPIData {
    /* On LP64 the two 16-bit fields are followed by 4 bytes of padding, which puts value at offset
       8 and makes the struct 24 bytes. */
    CMPIType type;
    CMPIValueState state;
    CMPIValue value;
} CMPIData;

/* Query accessor: returns the value of the named property. */
typedef CMPIData CMPIAccessor(const char *propertyName, void *parm);

/* ---- return codes ---- */
typedef enum _CMPIrc {
    /* Values 1 to 17 are the CIM operation status codes under the same numbers, so they must not
       be renumbered. */
    CMPI_RC_OK = 0,
    CMPI_RC_ERR_FAILED = 1,
    CMPI_RC_ERR_ACCESS_DENIED = 2,
    CMPI_RC_ERR_INVALID_NAMESPACE = 3,
    CMPI_RC_ERR_INVALID_PARAMETER = 4,
    CMPI_RC_ERR_INVALID_CLASS = 5,
    CMPI_RC_ERR_NOT_FOUND = 6,
    CMPI_RC_ERR_NOT_SUPPORTED = 7,
    CMPI_RC_ERR_CLASS_HAS_CHILDREN = 8,
    CMPI_RC_ERR_CLASS_HAS_INSTANCES = 9,
    CMPI_RC_ERR_INVALID_SUPERCLASS = 10,
    CMPI_RC_ERR_ALREADY_EXISTS = 11,
    CMPI_RC_ERR_NO_SUCH_PROPERTY = 12,
    CMPI_RC_ERR_TYPE_MISMATCH = 13,
    CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED = 14,
    CMPI_RC_ERR_INVALID_QUERY = 15,
    CMPI_RC_ERR_METHOD_NOT_AVAILABLE = 16,
    CMPI_RC_ERR_METHOD_NOT_FOUND = 17,
    /* only from cleanup(): keep the library loaded */
    CMPI_RC_DO_NOT_UNLOAD = 50,
    CMPI_RC_NEVER_UNLOAD = 51,
    /* interface-internal */
    CMPI_RC_ERR_INVALID_HANDLE = 60,
    CMPI_RC_ERR_INVALID_DATA_TYPE = 61,
    /* host operating system error */
    CMPI_RC_ERROR_SYSTEM = 100,
    CMPI_RC_ERROR = 200
} CMPIrc;

typedef struct _CMPIStatus {
    /* On LP64 the 4-byte code is padded, so msg starts at offset 8. */
    CMPIrc rc;
    CMPIString *msg;
} CMPIStatus;

/* ---- invocation flags and context entry names ---- */
#define CMPI_FLAG_LocalOnly          1
/* Each flag is one bit, so they combine: deep inheritance with qualifiers is 6. */
#define CMPI_FLAG_DeepInheritance    2
#define CMPI_FLAG_IncludeQualifiers  4
#define CMPI_FLAG_IncludeClassOrigin 8

/* The quoted text is the entry's key; using the macro turns a misspelled name into a compile
   error. */
#define CMPIInvocationFlags "CMPIInvocationFlags"
#define CMPIPrincipal       "CMPIPrincipal"
#define CMPIInitNameSpace   "CMPIInitNameSpace"
#define CMPIRole            "CMPIRole"
#define CMPIAcceptLanguage  "CMPIAcceptLanguage"
#define CMPIContentLanguage "CMPIContentLanguage"

/* ---- broker capabilities (masks: test (caps & X) == X) ---- */
#define CMPI_MB_Class_0 0x00000001
/* Each class contains the bits of the one below it, which is why the test compares with the whole
   mask: a broker with caps 1 gives a non-zero AND with 3 but does not reach it. */
#define CMPI_MB_Class_1 0x00000003
#define CMPI_MB_Class_2 0x00000007

#define CMPI_MB_Supports_PropertyMI         0x00000100
#define CMPI_MB_Supports_IndicationMI       0x00000200
#define CMPI_MB_Supports_IndicationPolling  0x00000400
#define CMPI_MB_Supports_QueryNormalization 0x00000800
#define CMPI_MB_Supports_Qualifier          0x00001000
#define CMPI_MB_Supports_Schema             0x00003000
#ifdef CMPI_VER_200
#define CMPI_MB_Supports_MemEnhancements 0x00004000
#define CMPI_MB_Supports_Extended_Error  0x00008000
#endif

/* These masks also include what they build on: 0x31 contains query execution, 0x11, which contains
   basic read, 0x01. Some values coincide with masks above, such as 0x100 here and for PropertyMI,
   so the number alone does not tell the two names apart. */
#define CMPI_MB_BasicRead              0x00000001
#define CMPI_MB_BasicWrite             0x00000003
#define CMPI_MB_InstanceManipulation   0x00000007
#define CMPI_MB_AssociationTraversal   0x00000009
#define CMPI_MB_QueryExecution         0x00000011
#define CMPI_MB_QueryNormalization     0x00000031
#define CMPI_MB_Indications            0x00000081
#define CMPI_MB_BasicQualifierSupport  0x00000047
#define CMPI_MB_OSEncapsulationSupport 0x00000100

/* ---- small enums ---- */
typedef enum _CMPIPredOp {
    /* Numbering starts at 1, so a zeroed variable matches no operator. */
    CMPI_PredOp_Equals = 1,
    CMPI_PredOp_NotEquals = 2,
    CMPI_PredOp_LessThan = 3,
    CMPI_PredOp_GreaterThanOrEquals = 4,
    CMPI_PredOp_GreaterThan = 5,
    CMPI_PredOp_LessThanOrEquals = 6,
    CMPI_PredOp_Isa = 7,
    CMPI_PredOp_NotIsa = 8,
    CMPI_PredOp_Like = 9,
    CMPI_PredOp_NotLike = 10
#ifdef CMPI_VER_200
    ,
    /* The separating comma is inside the guard, so a 1.0 build ends its list without a trailing
       comma, which C89 does not allow. */
    CMPI_PredOp_Not_Null = 11,
    CMPI_PredOp_Null = 12,
    CMPI_PredOp_And = 13,
    CMPI_PredOp_Or = 14
#endif
} CMPIPredOp;

typedef enum _CMPISeverity {
    /* The numbers do not rank severity, as a warning is above info and info above error; compare
       for equality only. */
    CMPI_SEV_ERROR = 1,
    CMPI_SEV_INFO = 2,
    CMPI_SEV_WARNING = 3,
    CMPI_DEV_DEBUG = 4
} CMPISeverity;

typedef enum _CMPILevel { CMPI_LEV_INFO = 1, CMPI_LEV_WARNING = 2, CMPI_LEV_VERBOSE = 3 } CMPILevel;

typedef enum _CMPISelectCondType { CMPI_COND_DOC = 0, CMPI_COND_COD = 1 } CMPISelectCondType;

#ifdef CMPI_VER_200
typedef enum _CMPIErrorType {
    UnknownErrorType = 0,
    OtherErrorType = 1,
    CommunicationsError = 2,
    QualityOfServiceError = 3,
    SoftwareError = 4,
    HardwareError = 5,
    EnvironmentalError = 6,
    SecurityError = 7,
    Oversubscription_Error = 8,
    UnavailableResourceError = 9,
    UnsupportedOperationError = 10
} CMPIErrorType;

typedef enum _CMPIErrorSeverity {
    ErrorSevUnknown = 0,
    /* The value 1 has no name here; the named levels rise from 2 to 5. */
    ErrorSevLow = 2,
    ErrorSevMedium = 3,
    ErrorSevHigh = 4,
    ErrorSevFatal = 5
} CMPIErrorSeverity;

/* Values 2..130 follow the CIM_Error.ProbableCause value map; only the
 * two ends of that range are named here. */
typedef enum _CMPIErrorProbableCause {
    ErrorProbCauseUnknown = 0,
    ErrorProbCauseOther = 1,
    Adapter_Card_Error = 2,
    /* Naming the upper end also widens the enum's range in C++, so a cast of an unnamed cause such
       as 57 keeps its value. */
    Unexpected_Information = 130
} CMPIErrorProbableCause;

typedef enum _CMPIErrorSrcFormat {
    CMPIErrSrcUnknown = 0,
    CMPIErrSrcOther = 1,
    CIMObjectHandle = 2
} CMPIErrorSrcFormat;
#endif

#ifdef __cplusplus
}
#endif

#endif /* CMPIDT_H */
