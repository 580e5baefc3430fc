// The numbers of the MAPI layer: result codes, flags, object and property types,
// property tags and interface ids, with the values MAPI and the Exchange provider publish.
// Plain constants; thread-agnostic.
#pragma once

#include <cstdint>

#include "platform/mapi/mapi_types.h"

namespace mapi {

// Turns an unsigned literal into a signed result code. The parameter is unsigned because values
// such as 0x80004005 do not fit a signed 32-bit integer. With the top bit set the result is
// negative, here -2147467259, and that sign is what FAILED tests.
constexpr HRESULT HR(std::uint32_t value) { return static_cast<HRESULT>(value); }

// Result codes.
inline constexpr HRESULT S_OK = 0;
// A success code although it is not zero: SUCCEEDED accepts it, a comparison with S_OK does not.
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = HR(0x80004002);
inline constexpr HRESULT E_FAIL = HR(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = HR(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = HR(0x80070057);
// This name and the four after it are aliases of the general codes above. A switch cannot have a
// case for both names, and a logged number does not tell which one was meant.
inline constexpr HRESULT MAPI_E_CALL_FAILED = E_FAIL;
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = E_OUTOFMEMORY;
inline constexpr HRESULT MAPI_E_INVALID_PARAMETER = E_INVALIDARG;
inline constexpr HRESULT MAPI_E_INTERFACE_NOT_SUPPORTED = E_NOINTERFACE;
inline constexpr HRESULT MAPI_E_NO_ACCESS = E_ACCESSDENIED;
// From here on the upper half is 0x8004, the facility for interface-specific codes, so the lower
// half has its meaning only for MAPI calls.
inline constexpr HRESULT MAPI_E_NO_SUPPORT = HR(0x80040102);
inline constexpr HRESULT MAPI_E_BAD_CHARWIDTH = HR(0x80040103);
inline constexpr HRESULT MAPI_E_STRING_TOO_LONG = HR(0x80040105);
inline constexpr HRESULT MAPI_E_UNKNOWN_FLAGS = HR(0x80040106);
inline constexpr HRESULT MAPI_E_INVALID_ENTRYID = HR(0x80040107);
inline constexpr HRESULT MAPI_E_INVALID_OBJECT = HR(0x80040108);
inline constexpr HRESULT MAPI_E_OBJECT_CHANGED = HR(0x80040109);
inline constexpr HRESULT MAPI_E_OBJECT_DELETED = HR(0x8004010A);
inline constexpr HRESULT MAPI_E_BUSY = HR(0x8004010B);
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_DISK = HR(0x8004010D);
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_RESOURCES = HR(0x8004010E);
// Also what HrGetOneProp answers when an absent property comes without a usable error, and what
// GetRights answers for a folder of another store.
inline constexpr HRESULT MAPI_E_NOT_FOUND = HR(0x8004010F);
inline constexpr HRESULT MAPI_E_VERSION = HR(0x80040110);
inline constexpr HRESULT MAPI_E_LOGON_FAILED = HR(0x80040111);
inline constexpr HRESULT MAPI_E_SESSION_LIMIT = HR(0x80040112);
inline constexpr HRESULT MAPI_E_USER_CANCEL = HR(0x80040113);
inline constexpr HRESULT MAPI_E_NETWORK_ERROR = HR(0x80040115);
inline constexpr HRESULT MAPI_E_DISK_ERROR = HR(0x80040116);
inline constexpr HRESULT MAPI_E_TOO_COMPLEX = HR(0x80040117);
inline constexpr HRESULT MAPI_E_BAD_COLUMN = HR(0x80040118);
inline constexpr HRESULT MAPI_E_COMPUTED = HR(0x8004011A);
inline constexpr HRESULT MAPI_E_CORRUPT_DATA = HR(0x8004011B);
inline constexpr HRESULT MAPI_E_UNCONFIGURED = HR(0x8004011C);
inline constexpr HRESULT MAPI_E_FAILONEPROVIDER = HR(0x8004011D);
inline constexpr HRESULT MAPI_E_END_OF_SESSION = HR(0x80040200);
inline constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = HR(0x80040201);
inline constexpr HRESULT MAPI_E_BAD_VALUE = HR(0x80040301);
inline constexpr HRESULT MAPI_E_INVALID_TYPE = HR(0x80040302);
inline constexpr HRESULT MAPI_E_TYPE_NO_SUPPORT = HR(0x80040303);
inline constexpr HRESULT MAPI_E_UNEXPECTED_TYPE = HR(0x80040304);
inline constexpr HRESULT MAPI_E_TOO_BIG = HR(0x80040305);
inline constexpr HRESULT MAPI_E_TABLE_EMPTY = HR(0x80040402);
inline constexpr HRESULT MAPI_E_TABLE_TOO_BIG = HR(0x80040403);
inline constexpr HRESULT MAPI_E_INVALID_BOOKMARK = HR(0x80040405);
inline constexpr HRESULT MAPI_E_CORRUPT_STORE = HR(0x80040600);
inline constexpr HRESULT MAPI_E_NOT_INITIALIZED = HR(0x80040605);
inline constexpr HRESULT MAPI_E_COLLISION = HR(0x80040604);
inline constexpr HRESULT MAPI_E_HAS_FOLDERS = HR(0x80040609);
inline constexpr HRESULT MAPI_E_HAS_MESSAGES = HR(0x8004060A);
inline constexpr HRESULT MAPI_E_NO_RECIPIENTS = HR(0x80040607);
inline constexpr HRESULT MAPI_E_SUBMITTED = HR(0x80040608);
inline constexpr HRESULT MAPI_E_AMBIGUOUS_RECIP = HR(0x80040700);
// The top bit is clear in both warnings, so SUCCEEDED is true for them. Code that must know
// whether every item was handled has to compare with the warning itself.
inline constexpr HRESULT MAPI_W_ERRORS_RETURNED = HR(0x00040380);
inline constexpr HRESULT MAPI_W_PARTIAL_COMPLETION = HR(0x00040680);

// Property types.
inline constexpr ULONG PT_UNSPECIFIED = 0x0000;
inline constexpr ULONG PT_NULL = 0x0001;
inline constexpr ULONG PT_I2 = 0x0002;
inline constexpr ULONG PT_LONG = 0x0003;
inline constexpr ULONG PT_DOUBLE = 0x0005;
// Marks a value that holds an error code instead of data. Check for it before reading any other
// member of the value, as HrGetOneProp does.
inline constexpr ULONG PT_ERROR = 0x000A;
inline constexpr ULONG PT_BOOLEAN = 0x000B;
// Objects such as tables and attachments are opened through OpenProperty rather than read as a
// plain value.
inline constexpr ULONG PT_OBJECT = 0x000D;
inline constexpr ULONG PT_I8 = 0x0014;
// 8-bit text. This type and PT_UNICODE are the only difference between the _A and _W forms of a
// property tag.
inline constexpr ULONG PT_STRING8 = 0x001E;
inline constexpr ULONG PT_UNICODE = 0x001F;
inline constexpr ULONG PT_SYSTIME = 0x0040;
inline constexpr ULONG PT_BINARY = 0x0102;
// Added to a single-value type to make its array form: 0x1000 | 0x0003 gives PT_MV_LONG, 0x1003,
// and 0x1000 | 0x0102 gives PT_MV_BINARY, 0x1102.
inline constexpr ULONG MV_FLAG = 0x1000;
inline constexpr ULONG PT_MV_LONG = 0x1003;
inline constexpr ULONG PT_MV_STRING8 = 0x101E;
inline constexpr ULONG PT_MV_UNICODE = 0x101F;
inline constexpr ULONG PT_MV_BINARY = 0x1102;

// Object types.
inline constexpr ULONG MAPI_STORE = 1;
// Object types are plain numbers, not bits, and must be compared with ==. MAPI_FOLDER is 3, so a
// bit test against 1 or 2 would match it too.
inline constexpr ULONG MAPI_ADDRBOOK = 2;
inline constexpr ULONG MAPI_FOLDER = 3;
inline constexpr ULONG MAPI_ABCONT = 4;
inline constexpr ULONG MAPI_MESSAGE = 5;
inline constexpr ULONG MAPI_MAILUSER = 6;
inline constexpr ULONG MAPI_ATTACH = 7;
inline constexpr ULONG MAPI_DISTLIST = 8;
inline constexpr ULONG MAPI_SESSION = 11;

// General flags.
inline constexpr ULONG MAPI_MODIFY = 0x00000001;
// Flag values are reused from method to method, so a bit means something only together with the
// call it is passed to. 0x00000008, for one, is MAPI_DEFERRED_ERRORS here, MAPI_NO_COINIT at
// start-up and MAPI_ALLOW_OTHERS at logon.
inline constexpr ULONG MAPI_CREATE = 0x00000002;
// Lets a call return success before the work is done, so its failure may first appear in a later
// call on the returned object.
inline constexpr ULONG MAPI_DEFERRED_ERRORS = 0x00000008;
inline constexpr ULONG MAPI_BEST_ACCESS = 0x00000010;
inline constexpr ULONG MAPI_ASSOCIATED = 0x00000040;
// The top bit of the word, so flags must stay in an unsigned type. It says that strings passed or
// returned by the call are wide.
inline constexpr ULONG MAPI_UNICODE = 0x80000000;

// MAPIInitialize and COM.
inline constexpr ULONG MAPI_INIT_VERSION = 0;
inline constexpr ULONG MAPI_MULTITHREAD_NOTIFICATIONS = 0x00000001;
// Accepted by MAPIInitialize without effect on the COM count, which only CoInitializeEx and
// CoUninitialize change.
inline constexpr ULONG MAPI_NO_COINIT = 0x00000008;
// CoInitializeEx ignores the model, so both values behave alike there. This one is zero and cannot
// be tested with &.
inline constexpr ULONG COINIT_MULTITHREADED = 0x0;
inline constexpr ULONG COINIT_APARTMENTTHREADED = 0x2;

// MAPILogonEx.
inline constexpr ULONG MAPI_LOGON_UI = 0x00000001;
inline constexpr ULONG MAPI_NEW_SESSION = 0x00000002;
inline constexpr ULONG MAPI_ALLOW_OTHERS = 0x00000008;
inline constexpr ULONG MAPI_EXPLICIT_PROFILE = 0x00000010;
inline constexpr ULONG MAPI_EXTENDED = 0x00000020;
inline constexpr ULONG MAPI_NO_MAIL = 0x00008000;
inline constexpr ULONG MAPI_NT_SERVICE = 0x00010000;
inline constexpr ULONG MAPI_PASSWORD_UI = 0x00020000;

// OpenMsgStore.
inline constexpr ULONG MDB_NO_DIALOG = 0x00000001;
// Write access to a store has its own bit. MAPI_MODIFY is 0x00000001, which in this group is
// MDB_NO_DIALOG, so the two must not be swapped.
inline constexpr ULONG MDB_WRITE = 0x00000004;
inline constexpr ULONG MDB_TEMPORARY = 0x00000020;
inline constexpr ULONG MDB_NO_MAIL = 0x00000080;

// IExchangeManageStore::CreateStoreEntryID.
inline constexpr ULONG OPENSTORE_USE_ADMIN_PRIVILEGE = 0x00000001;
// The one flag ManageStore::CreateStoreEntryID looks at: it selects the public store and makes the
// mailbox DN unnecessary.
inline constexpr ULONG OPENSTORE_PUBLIC = 0x00000002;
inline constexpr ULONG OPENSTORE_HOME_LOGON = 0x00000004;
inline constexpr ULONG OPENSTORE_TAKE_OWNERSHIP = 0x00000008;

// Folders and messages.
inline constexpr ULONG FOLDER_ROOT = 0;
inline constexpr ULONG FOLDER_GENERIC = 1;
inline constexpr ULONG FOLDER_SEARCH = 2;
// For creating folders: an existing folder of the same name is opened, where without the flag the
// call answers MAPI_E_COLLISION.
inline constexpr ULONG OPEN_IF_EXISTS = 0x00000001;
// This and the next two are for SaveChanges and say what may still be done with the object
// afterwards, or that changes made by others are overwritten.
inline constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
inline constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
inline constexpr ULONG FORCE_SAVE = 0x00000004;
// Shares its value with FORCE_SAVE but belongs to folder deletion. Without this flag and the next,
// a folder that still has content is refused with MAPI_E_HAS_FOLDERS or MAPI_E_HAS_MESSAGES.
inline constexpr ULONG DEL_FOLDERS = 0x00000004;
inline constexpr ULONG DEL_MESSAGES = 0x00000008;
// Such an id is good only for the current session, so it must not be stored for later use.
inline constexpr ULONG MAPI_SHORTTERM = 0x80;  // in abFlags[0] of an entry id

// Valid-folder mask bits.
inline constexpr ULONG FOLDER_IPM_SUBTREE_VALID = 0x00000001;
// Each bit of PR_VALID_FOLDER_MASK vouches for one standard folder. The entry id tags below follow
// the bit positions from 0x35E0 up: the wastebasket is bit 3 and has 0x35E3. The Inbox, bit 1, has
// no such tag in this list.
inline constexpr ULONG FOLDER_IPM_INBOX_VALID = 0x00000002;
inline constexpr ULONG FOLDER_IPM_OUTBOX_VALID = 0x00000004;
inline constexpr ULONG FOLDER_IPM_WASTEBASKET_VALID = 0x00000008;
inline constexpr ULONG FOLDER_IPM_SENTMAIL_VALID = 0x00000010;
inline constexpr ULONG FOLDER_VIEWS_VALID = 0x00000020;
inline constexpr ULONG FOLDER_COMMON_VIEWS_VALID = 0x00000040;
inline constexpr ULONG FOLDER_FINDER_VALID = 0x00000080;

// Tables.
inline constexpr ULONG TBL_ASYNC = 0x00000001;
// Allows the table to put the work off until its result is needed, which lets HrQueryAllRows set
// columns, restriction and sort order as one batch.
inline constexpr ULONG TBL_BATCH = 0x00000002;
// A QueryRows flag with the same value as TBL_ASYNC: the cursor stays where it was before the
// read.
inline constexpr ULONG TBL_NOADVANCE = 0x00000001;
inline constexpr BOOKMARK BOOKMARK_BEGINNING = 0;
// The three predefined positions need no CreateBookmark call and are not freed.
inline constexpr BOOKMARK BOOKMARK_CURRENT = 1;
inline constexpr BOOKMARK BOOKMARK_END = 2;
inline constexpr ULONG TABLE_SORT_ASCEND = 0;
inline constexpr ULONG TABLE_SORT_DESCEND = 1;

// Restrictions.
inline constexpr ULONG RES_AND = 0;
// The restriction type selects which member of the restriction's union is valid, so it must be
// read before the union. The values are consecutive numbers, not bits.
inline constexpr ULONG RES_OR = 1;
inline constexpr ULONG RES_NOT = 2;
inline constexpr ULONG RES_CONTENT = 3;
inline constexpr ULONG RES_PROPERTY = 4;
inline constexpr ULONG RES_COMPAREPROPS = 5;
inline constexpr ULONG RES_BITMASK = 6;
inline constexpr ULONG RES_SIZE = 7;
inline constexpr ULONG RES_EXIST = 8;
inline constexpr ULONG RES_SUBRESTRICTION = 9;
inline constexpr ULONG RES_COMMENT = 10;
inline constexpr ULONG RELOP_LT = 0;
// Comparison operators are consecutive numbers as well: RELOP_GE is 3, not a combination of
// RELOP_LE and RELOP_GT.
inline constexpr ULONG RELOP_LE = 1;
inline constexpr ULONG RELOP_GT = 2;
inline constexpr ULONG RELOP_GE = 3;
inline constexpr ULONG RELOP_EQ = 4;
inline constexpr ULONG RELOP_NE = 5;
inline constexpr ULONG RELOP_RE = 6;
// The low half of the fuzzy level holds one kind of match and the high half holds options that can
// be combined. FL_PREFIX | FL_IGNORECASE gives 0x00010002. A full match is zero, so it is
// recognised by the other kinds being absent.
inline constexpr ULONG FL_FULLSTRING = 0x00000000;
inline constexpr ULONG FL_SUBSTRING = 0x00000001;
inline constexpr ULONG FL_PREFIX = 0x00000002;
inline constexpr ULONG FL_IGNORECASE = 0x00010000;
inline constexpr ULONG FL_IGNORENONSPACE = 0x00020000;
inline constexpr ULONG FL_LOOSE = 0x00040000;
// The property is masked first and the result then compared with zero: with mask 0x1, a value of
// 0x4 satisfies BMR_EQZ and 0x5 satisfies BMR_NEZ.
inline constexpr ULONG BMR_EQZ = 0;
inline constexpr ULONG BMR_NEZ = 1;

// Named properties.
inline constexpr ULONG MNID_ID = 0;
// Tells which union member of a property name is in use, the number or the string.
inline constexpr ULONG MNID_STRING = 1;

// Address book and recipients (used by the address-book and outgoing-mail parts).
inline constexpr ULONG AB_NO_DIALOG = 0x00000001;
// Values of PR_RECIPIENT_TYPE. They are numbers, so MAPI_BCC (3) is not MAPI_TO and MAPI_CC
// together.
inline constexpr ULONG MAPI_TO = 1;
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;
// The three MODRECIP values are alternatives for one ModifyRecipients call, although they look
// like combinable bits.
inline constexpr ULONG MODRECIP_ADD = 0x00000002;
inline constexpr ULONG MODRECIP_MODIFY = 0x00000004;
inline constexpr ULONG MODRECIP_REMOVE = 0x00000008;
// A real flag, added to a recipient type when a message is resent: a blind copy then reads
// 0x10000003. Mask it off before comparing with MAPI_TO, MAPI_CC or MAPI_BCC.
inline constexpr ULONG MAPI_P1 = 0x10000000;

// Display types of address-book entries and containers.
inline constexpr ULONG DT_MAILUSER = 0x00000000;
// The ordinary mail user is 0, so a display type has to be compared as a whole, not tested for
// bits.
inline constexpr ULONG DT_DISTLIST = 0x00000001;
inline constexpr ULONG DT_FORUM = 0x00000002;
inline constexpr ULONG DT_AGENT = 0x00000003;
inline constexpr ULONG DT_ORGANIZATION = 0x00000004;
inline constexpr ULONG DT_PRIVATE_DISTLIST = 0x00000005;
inline constexpr ULONG DT_REMOTE_MAILUSER = 0x00000006;
inline constexpr ULONG DT_GLOBAL = 0x00020000;
inline constexpr ULONG DT_CONTAINER = 0x00000100;

// Folder rights (IExchangeManageStore::GetRights and folder permission lists).
inline constexpr ULONG frightsReadAny = 0x00000001;
inline constexpr ULONG frightsCreate = 0x00000002;
// There is no right with the value 0x00000004 in this list, and rightsAll leaves that bit clear
// too.
inline constexpr ULONG frightsEditOwned = 0x00000008;
inline constexpr ULONG frightsDeleteOwned = 0x00000010;
inline constexpr ULONG frightsEditAny = 0x00000020;
inline constexpr ULONG frightsDeleteAny = 0x00000040;
inline constexpr ULONG frightsCreateSubfolder = 0x00000080;
inline constexpr ULONG frightsOwner = 0x00000100;
// This bit and frightsVisible lie outside rightsAll, so code granting everything must add them.
// ManageStore::GetRights does so for the mailbox owner, which gives 0x000007FB.
inline constexpr ULONG frightsContact = 0x00000200;
inline constexpr ULONG frightsVisible = 0x00000400;
inline constexpr ULONG rightsNone = 0x00000000;
// The sum of the rights from frightsReadAny to frightsOwner: 0x1 + 0x2 + 0x8 + 0x10 + 0x20 + 0x40
// + 0x80 + 0x100 = 0x1FB.
inline constexpr ULONG rightsAll = 0x000001FB;

// IStream (the property streams of OpenProperty).
inline constexpr ULONG STREAM_SEEK_SET = 0;
inline constexpr ULONG STREAM_SEEK_CUR = 1;
inline constexpr ULONG STREAM_SEEK_END = 2;
inline constexpr ULONG STGC_DEFAULT = 0;
inline constexpr HRESULT STG_E_INVALIDFUNCTION = HR(0x80030001);
// Not equal to E_ACCESSDENIED (0x80070005): storage codes have their own facility, 0x8003, so a
// check for MAPI_E_NO_ACCESS does not catch this one.
inline constexpr HRESULT STG_E_ACCESSDENIED = HR(0x80030005);
inline constexpr HRESULT STG_E_MEDIUMFULL = HR(0x80030070);
inline constexpr HRESULT STG_E_REVERTED = HR(0x80030102);

// Property tags.
inline constexpr ULONG PR_MESSAGE_CLASS_A = 0x001A001E;
// A tag is the property id in the upper 16 bits and the type in the lower 16. 0x001A001F is id
// 0x001A with type PT_UNICODE, and the _A form above has the same id with type 0x001E. Compare ids
// when either string form will do.
inline constexpr ULONG PR_MESSAGE_CLASS_W = 0x001A001F;
inline constexpr ULONG PR_SUBJECT_A = 0x0037001E;
inline constexpr ULONG PR_SUBJECT_W = 0x0037001F;
// Times have type PT_SYSTIME: a FILETIME, counted in units of 100 nanoseconds since 1601 in UTC.
inline constexpr ULONG PR_CLIENT_SUBMIT_TIME = 0x00390040;
inline constexpr ULONG PR_SENDER_NAME_W = 0x0C1A001F;
inline constexpr ULONG PR_SENDER_EMAIL_ADDRESS_W = 0x0C1F001F;
inline constexpr ULONG PR_RECIPIENT_TYPE = 0x0C150003;
inline constexpr ULONG PR_DISPLAY_BCC_W = 0x0E02001F;
inline constexpr ULONG PR_DISPLAY_CC_W = 0x0E03001F;
inline constexpr ULONG PR_DISPLAY_TO_W = 0x0E04001F;
inline constexpr ULONG PR_MESSAGE_DELIVERY_TIME = 0x0E060040;
inline constexpr ULONG PR_MESSAGE_FLAGS = 0x0E070003;
inline constexpr ULONG PR_MESSAGE_SIZE = 0x0E080003;
inline constexpr ULONG PR_PARENT_ENTRYID = 0x0E090102;
// Set on a message to name the folder for its sent copy. PR_IPM_SENTMAIL_ENTRYID is the store's
// property for its standard Sent Items folder.
inline constexpr ULONG PR_SENTMAIL_ENTRYID = 0x0E0A0102;
// Identifies a row of a table, not the object behind it. Use PR_ENTRYID to open the object.
inline constexpr ULONG PR_INSTANCE_KEY = 0x0FF60102;
inline constexpr ULONG PR_STORE_RECORD_KEY = 0x0FFA0102;
inline constexpr ULONG PR_STORE_ENTRYID = 0x0FFB0102;
inline constexpr ULONG PR_RECORD_KEY = 0x0FF90102;
inline constexpr ULONG PR_OBJECT_TYPE = 0x0FFE0003;
inline constexpr ULONG PR_ENTRYID = 0x0FFF0102;
inline constexpr ULONG PR_BODY_A = 0x1000001E;
inline constexpr ULONG PR_BODY_W = 0x1000001F;
inline constexpr ULONG PR_ATTR_HIDDEN = 0x10F4000B;
inline constexpr ULONG PR_DISPLAY_NAME_A = 0x3001001E;
inline constexpr ULONG PR_DISPLAY_NAME_W = 0x3001001F;
inline constexpr ULONG PR_ADDRTYPE_A = 0x3002001E;
inline constexpr ULONG PR_ADDRTYPE_W = 0x3002001F;
// How to read the address depends on PR_ADDRTYPE. For an Exchange entry this is a directory name,
// and the Internet address is in PR_SMTP_ADDRESS.
inline constexpr ULONG PR_EMAIL_ADDRESS_A = 0x3003001E;
inline constexpr ULONG PR_EMAIL_ADDRESS_W = 0x3003001F;
inline constexpr ULONG PR_COMMENT_W = 0x3004001F;
inline constexpr ULONG PR_DEPTH = 0x30050003;
inline constexpr ULONG PR_PROVIDER_DISPLAY_W = 0x3006001F;
inline constexpr ULONG PR_CREATION_TIME = 0x30070040;
inline constexpr ULONG PR_LAST_MODIFICATION_TIME = 0x30080040;
inline constexpr ULONG PR_RESOURCE_FLAGS = 0x30090003;
inline constexpr ULONG PR_DEFAULT_STORE = 0x3400000B;
inline constexpr ULONG PR_STORE_SUPPORT_MASK = 0x340D0003;
inline constexpr ULONG PR_MDB_PROVIDER = 0x34140102;
inline constexpr ULONG PR_VALID_FOLDER_MASK = 0x35DF0003;
inline constexpr ULONG PR_IPM_SUBTREE_ENTRYID = 0x35E00102;
inline constexpr ULONG PR_IPM_OUTBOX_ENTRYID = 0x35E20102;
inline constexpr ULONG PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102;
inline constexpr ULONG PR_IPM_SENTMAIL_ENTRYID = 0x35E40102;
inline constexpr ULONG PR_VIEWS_ENTRYID = 0x35E50102;
inline constexpr ULONG PR_COMMON_VIEWS_ENTRYID = 0x35E60102;
inline constexpr ULONG PR_FINDER_ENTRYID = 0x35E70102;
inline constexpr ULONG PR_FOLDER_TYPE = 0x36010003;
inline constexpr ULONG PR_CONTENT_COUNT = 0x36020003;
inline constexpr ULONG PR_CONTENT_UNREAD = 0x36030003;
inline constexpr ULONG PR_SUBFOLDERS = 0x360A000B;
// Used in a restriction to ask an address book for name resolution. It can match several entries,
// so a hit is not yet a unique one.
inline constexpr ULONG PR_ANR_W = 0x360C001F;
inline constexpr ULONG PR_CONTAINER_CLASS_A = 0x3613001E;
inline constexpr ULONG PR_CONTAINER_CLASS_W = 0x3613001F;
// Associated (hidden) items are counted here and not in PR_CONTENT_COUNT.
inline constexpr ULONG PR_ASSOC_CONTENT_COUNT = 0x36170003;
// The entry ids of these special folders, from calendar to drafts, are kept on a folder, not on
// the message store object like the 0x35E0 group.
inline constexpr ULONG PR_IPM_APPOINTMENT_ENTRYID = 0x36D00102;
inline constexpr ULONG PR_IPM_CONTACT_ENTRYID = 0x36D10102;
inline constexpr ULONG PR_IPM_JOURNAL_ENTRYID = 0x36D20102;
inline constexpr ULONG PR_IPM_NOTE_ENTRYID = 0x36D30102;
inline constexpr ULONG PR_IPM_TASK_ENTRYID = 0x36D40102;
inline constexpr ULONG PR_IPM_DRAFTS_ENTRYID = 0x36D70102;
// The only multi-valued tag in the list (type 0x1102, PT_MV_BINARY): its value is an array of
// entry ids and must be read through the array member, not the single binary one.
inline constexpr ULONG PR_ADDITIONAL_REN_ENTRYIDS = 0x36D81102;
inline constexpr ULONG PR_DISPLAY_TYPE = 0x39000003;
inline constexpr ULONG PR_SMTP_ADDRESS_A = 0x39FE001E;
inline constexpr ULONG PR_SMTP_ADDRESS_W = 0x39FE001F;
inline constexpr ULONG PR_SEND_RICH_INFO = 0x3A40000B;
inline constexpr ULONG PR_ACCOUNT_W = 0x3A00001F;
inline constexpr ULONG PR_INTERNET_CPID = 0x3FDE0003;
inline constexpr ULONG PR_INTERNET_MESSAGE_ID_W = 0x1035001F;
inline constexpr ULONG PR_ROWID = 0x30000003;
inline constexpr ULONG PR_MESSAGE_CODEPAGE = 0x3FFD0003;
inline constexpr ULONG PR_MAILBOX_OWNER_ENTRYID = 0x661B0102;
inline constexpr ULONG PR_MAILBOX_OWNER_NAME_A = 0x661C001E;
inline constexpr ULONG PR_MAILBOX_OWNER_NAME_W = 0x661C001F;
inline constexpr ULONG PR_IPM_PUBLIC_FOLDERS_ENTRYID = 0x66310102;
inline constexpr ULONG PR_SOURCE_KEY = 0x65E00102;
inline constexpr ULONG PR_PARENT_SOURCE_KEY = 0x65E10102;
inline constexpr ULONG PR_CHANGE_KEY = 0x65E20102;
// A table's PR_ENTRYID column may hold a short-term id. This column gives the long-term form,
// which can be kept beyond the session.
inline constexpr ULONG PR_LONGTERM_ENTRYID_FROM_TABLE = 0x66700102;
// Ids from 0x8000 up are the named-property range. In a message store the same number can be
// mapped to some other name, so this tag is meaningful only on address-book objects.
inline constexpr ULONG PR_EMS_AB_HOME_MDB_W = 0x8006001F;

// Interface ids.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The ids from IID_IUnknown to IID_IDistList share their last eight bytes and the two zero fields
// and differ only in the first number, so a mistake in that number silently names another
// interface.
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPISession = {0x00020300, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPITable = {0x00020301, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPIProp = {0x00020303, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMsgStore = {0x00020306, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMessage = {0x00020307, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPIContainer = {0x0002030B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPIFolder = {0x0002030C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IProfAdmin = {0x0002031C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IAddrBook = {0x00020309, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMailUser = {0x0002030A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IABContainer = {0x0002030D, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IDistList = {0x0002030E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// This id does not follow the common pattern, so each of its fields counts.
inline constexpr IID IID_IExchangeManageStore = {0x559D10B0, 0xA772, 0x11CD, {0x9B, 0xC8, 0x00, 0xAA, 0x00, 0x2F, 0xC4, 0x5A}};

// Property sets.
inline constexpr GUID PS_MAPI = {0x00020328, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The namespace for properties named by a string. Like PS_MAPI it has the shape of an interface id
// but qualifies property names and is not passed to QueryInterface.
inline constexpr GUID PS_PUBLIC_STRINGS = {0x00020329, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

}  // namespace mapi
