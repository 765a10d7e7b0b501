/*
 * Turns one cloud-disk file record into SQL text for table File and back, and derives the names,
 * meta type and thumbnail size that go with it. A record starts in one of the two Init methods or
 * is filled from a selected row by FormattingSelect. GetReplaceStatement then writes it as an
 * insert or update, and GetConfirmUpload stores the cloud's references once they are known. The
 * SQL methods only build statements; running them is left to the caller. The column list, the row
 * indexes and the placeholders have to keep one order.
 */
#include "Plugins/MemoWeave/Common/Model/File.h"

#include <string>

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "base/CellParse.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "Plugins/MemoWeave/Common/Model/BoundSql.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncService {

namespace {

// A file name on disk has at most 255 bytes. A saved file's name also appears with the thumbnail's
// prefix and, while it downloads, with the transfer's temporary suffix.
constexpr std::size_t kMaxDiskNameBytes = 255;
const char* const kThumbPrefix = "thumb_";
constexpr std::size_t kTempSuffixBytes = sizeof(".cdtmp") - 1;
constexpr std::size_t kDigestChars = 12;
// A longer "extension" is part of the name, not a kind of file.
constexpr std::size_t kMaxExtensionBytes = 32;

// The name a file is saved under: the cloud's own, or, when a name made from it would pass the
// disk's limit, a shortened one that keeps the extension and a digest of the whole name, so that
// names alike up to the cut still name different files.
std::string ShortenedDiskName(const std::string& name) {
  // 255 less 6 bytes for "thumb_" and 6 for ".cdtmp" leaves 243, so a saved name still fits with
  // both added.
  const std::size_t limit = kMaxDiskNameBytes - std::char_traits<char>::length(kThumbPrefix) - kTempSuffixBytes;
  if (name.size() <= limit) return name;
  const std::string digest =
      PocoCommon::GetStrMD5(name.data(), static_cast<long long>(name.size())).substr(0, kDigestChars);
  std::string extension;
  const std::string::size_type dot = name.rfind('.');
  // The dot counts towards the 32 bytes, and a dot in first place starts no extension. The cap
  // leaves at least 243 - 32 - 12 - 1 = 198 bytes of stem, so the unsigned subtraction below
  // cannot wrap.
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes) extension = name.substr(dot);
  // With ".jpg" this is 243 - 4 - 12 - 1 = 226, the 1 being the "~". name[stem] is the first byte
  // dropped; when it continues a character, the cut moves back to that character's first byte. A
  // three-byte character at 225 to 227 moves it to 225, and the name comes out at 242 bytes.
  std::size_t stem = limit - extension.size() - digest.size() - 1;
  // Never cut inside a UTF-8 character.
  while (stem > 0 && (static_cast<unsigned char>(name[stem]) & 0xC0) == 0x80) --stem;
  return name.substr(0, stem) + "~" + digest + extension;
}

// 24 columns in the order File::FormattingSelect indexes them, from guid at 0 to thumbStyle at 23.
// A column added or moved here must change there too, along with the size check.
const char* const kFileColumns =
    "guid, status, path, fileSize, checkSum, checkSumVersion, fileCreateTime, metaType, hasThumb, mimeType, width, "
    "height, duration, rotate, source, category, relateFlag, requestFrom, metaId, uploadUrl, thumbPath, "
    "thumbCheckSum, thumbCheckSumVersion, thumbStyle";

// Some entries, such as "gif" and "dds", stand in another list as well, so the order in which
// MIMEtoMetaType asks the lists decides their kind.
const std::vector<std::string>& ImageList() {
  static const std::vector<std::string> list = {
      "ani",  "anim", "apng", "art",  "avif",    "bmp",      "bpg",  "bsave", "cal",  "cin",  "cpc",
      "cpt",  "dds",  "dpx",  "ecw",  "exr",     "fits",     "flic", "flif",  "fpx",  "gif",  "hdri",
      "hevc", "icer", "icns", "ico",  "cur",     "ics",      "ilbm", "jbig",  "jbjg2", "jng", "jpg",
      "jpeg", "jpeg-ls", "jpeg2000", "kra", "mng", "miff", "nrrd", "pam",  "pbm",  "pgm",  "ppm",
      "pcx",  "pgf",  "png",  "psd",  "ciff",    "dng",      "ai",   "cdr",   "cgm",  "dxf",  "eva",
      "emf",  "hvif", "iges", "pgml", "svg",     "vml",      "wmf",  "webp",  "xar"};
  return list;
}

const std::vector<std::string>& VideoList() {
  static const std::vector<std::string> list = {
      "webm", "mkv", "flv", "vob", "ogv", "ogg", "drc", "gif", "gifv", "mng", "avi", "mts", "m2ts", "ts", "mov",
      "qt",   "wmv", "yuv", "rm",  "rmvb", "viv", "asf", "amv", "mp4", "mpg", "mp2", "mpeg", "mpe", "mpv", "mpg",
      "mpeg", "m2v", "m4v", "svi", "3gp", "3g2", "mxf", "roq", "nsv", "f4v", "f4p", "f4a", "f4b"};
  return list;
}

const std::vector<std::string>& DocList() {
  static const std::vector<std::string> list = {
      "xls", "xlsx", "csv", "et",  "ett", "xlt",  "xltx", "xlsm", "pdf", "ppt",  "pptx", "pot",  "potx", "pps", "ppsx",
      "dps", "dpt",  "pptm", "potm", "ppsm", "txt", "log", "lrc",  "c",   "cpp",  "cs",   "h",    "asm",  "s",   "java",
      "asp", "bat",  "bas", "prg", "cmd", "doc",  "docx", "dot",  "wps", "dotx", "docm", "dotm", "rtf"};
  return list;
}

const std::vector<std::string>& AudioList() {
  static const std::vector<std::string> list = {
      "3gp", "aa",  "aac", "aax", "act",  "aiff", "alac", "amr", "ape", "au",  "awb",  "dds", "dvf",  "flac", "gsm",
      "iklax", "ivs", "m4a", "m4b", "m4p", "mmf", "mp3", "mpc",  "msv", "mpeg", "midi", "nmf", "ogg", "oga", "mogg",
      "opus", "ra", "rm",  "raw", "rf64", "sln", "tta", "voc", "wav", "wma", "wv",  "webm", "8svx", "cda"};
  return list;
}

bool Listed(const std::vector<std::string>& list, const std::string& text) {
  for (const auto& entry : list)
    if (entry == text) return true;
  return false;
}

}  // namespace

File::File() : IElement(NoteElementType::File) { version = 1; }

File::~File() = default;

// Shared by both Init methods. Apart from checkSum, the values repeat the column defaults that
// FileDBModule::InitDB declares, so the two places should change together.
void File::SetFixedValues() {
  checkSum = " ";
  checkSumVersion = "2";
  source = "SKETCH";
  category = "NOTES";
  relateFlag = 1;
  requestFrom = "SKETCH_NOTES";
}

// False means that the identifier does not have 32 characters, not that the record was left alone:
// the fields are filled either way. path has to be set before PathtoName, which reads the member.
bool File::Init(const std::string& cloudMetaId, const std::string& cloudUploadUrl, const std::string& filePath,
                const std::string& mime, NoteElementType owner) {
  guid = Tool::GetGUID();
  status = 1;
  path = filePath;
  PathtoName();
  fileSize = 0;
  fileCreateTime = 0;
  hasThumb = 0;
  mimeType = mime;
  MIMEtoMetaType(mimeType, metaType);
  width = height = duration = rotate = 0;
  SetFixedValues();
  thumbCheckSum = " ";
  thumbCheckSumVersion = "2";
  thumbWidth = 270;
  thumbHeight = 270;
  thumbStyle = "w270h270";
  metaId = cloudMetaId;
  uploadUrl = cloudUploadUrl;
  thumbPath = " ";
  ownerType = owner;
  return metaId.size() == 32;
}

// The result is UpdateData's. When it is false, the record already has a new guid, status 1 and
// the fixed values.
bool File::Init(const std::shared_ptr<IElement>& owner, const std::string& baseDir) {
  guid = Tool::GetGUID();
  status = 1;
  fileSize = 0;
  fileCreateTime = 0;
  hasThumb = 0;
  width = height = duration = rotate = 0;
  SetFixedValues();
  const bool placed = UpdateData(owner, baseDir);
  // Set after UpdateData, so these thumbnail values win over whatever the owner put there.
  thumbWidth = 270;
  thumbHeight = 270;
  thumbStyle = "w270h270";
  thumbCheckSum = " ";
  thumbCheckSumVersion = "2";
  return placed;
}

bool File::UpdateData(const std::shared_ptr<IElement>& owner, const std::string& baseDir) {
  if (!owner) {
    OLOG_ERROR("no owner element");
    return false;
  }
  if (!owner->PlaceFile(*this, baseDir)) return false;
  // Worked out after PlaceFile so that it follows the mimeType the owner leaves in the record.
  MIMEtoMetaType(mimeType, metaType);
  return true;
}

std::string File::DiskName(const std::string& cloudName) { return ShortenedDiskName(cloudName); }

// Expects a name that has been through DiskName: at most 243 bytes plus the prefix gives 249,
// which leaves room for the temporary suffix.
std::string File::ThumbName(const std::string& diskName) { return kThumbPrefix + diskName; }

// A backslash counts only when the path has no '/', so "D:\notes/a.png" and "D:\notes\a.png" both
// give "a.png". A path without either is itself the name, and one that ends in the separator gives
// an empty name.
void File::PathtoName() {
  std::string::size_type pos = path.rfind('/');
  if (pos == std::string::npos) pos = path.rfind('\\');
  name = pos == std::string::npos ? path : path.substr(pos + 1);
}

// The first list that holds the text wins, and the comparison is exact. "gif" is in the image and
// video lists and gives 1; "3gp" is in the video and audio lists and gives 2; text in none of them
// gives 99.
void File::MIMEtoMetaType(const std::string& mime, int32_t& code) {
  if (Listed(ImageList(), mime))
    code = 1;
  else if (Listed(VideoList(), mime))
    code = 2;
  else if (Listed(DocList(), mime))
    code = 3;
  else if (Listed(AudioList(), mime))
    code = 4;
  else
    code = 99;
}

// Scales down to a width of 270 and never enlarges: 1080 by 1920 gives 1920 * 270 / 1080 = 480 and
// "w270h480", while 200 by 300 stays as it is. Only the width is limited.
void File::ResetThumbWidthHeight() {
  if (width > 0 && height > 0) {
    if (width >= 270) {
      thumbWidth = 270;
      // Multiplied in 64 bits because height * 270 leaves the int32 range once height passes
      // 7953643. The division drops the fraction.
      thumbHeight = static_cast<int32_t>(static_cast<int64_t>(height) * 270 / width);
    } else {
      thumbWidth = width;
      thumbHeight = height;
    }
    thumbStyle = SFormat("w{0}h{1}", thumbWidth, thumbHeight);
  } else {
    thumbStyle = "w0h0";
  }
}

// In "w270h480" the letters are at 0 and 4, so the digits are read from 1 and 5. A missing letter
// makes the read start at 0.
void File::ThumbSizeFromStyle() {
  std::string::size_type w = thumbStyle.find('w');
  std::string::size_type h = thumbStyle.find('h');
  thumbWidth = SystemTool::CellParse::DigitsAt(thumbStyle, w == std::string::npos ? 0 : w + 1);
  thumbHeight = SystemTool::CellParse::DigitsAt(thumbStyle, h == std::string::npos ? 0 : h + 1);
}

// Takes exactly the 24 cells of kFileColumns; a row of another size is refused before a field
// changes. The stored path fills both path and localPath.
bool File::FormattingSelect(const std::vector<std::string>& row) {
  if (row.size() != 24) return false;
  guid = row[0];
  status = SystemTool::CellParse::ToInt32(row[1]);
  path = row[2];
  localPath = row[2];
  PathtoName();
  fileSize = SystemTool::CellParse::ToInt64(row[3]);
  checkSum = row[4];
  checkSumVersion = row[5];
  fileCreateTime = SystemTool::CellParse::ToInt64(row[6]);
  metaType = SystemTool::CellParse::ToInt32(row[7]);
  hasThumb = SystemTool::CellParse::ToInt32(row[8]);
  mimeType = row[9];
  width = SystemTool::CellParse::ToInt32(row[10]);
  height = SystemTool::CellParse::ToInt32(row[11]);
  duration = SystemTool::CellParse::ToInt32(row[12]);
  rotate = SystemTool::CellParse::ToInt32(row[13]);
  source = row[14];
  category = row[15];
  relateFlag = SystemTool::CellParse::ToInt32(row[16]);
  requestFrom = row[17];
  metaId = row[18];
  uploadUrl = row[19];
  thumbPath = row[20];
  thumbCheckSum = row[21];
  thumbCheckSumVersion = row[22];
  thumbStyle = row[23];
  // The thumbnail's width and height have no columns of their own, so they are recovered from the
  // style just read.
  ThumbSizeFromStyle();
  return true;
}

// Update and UploadWriteBack share one statement, and MarkDirtyIfNewer gets an empty one. Both
// forms write thumbCheckSumVersion as a literal '2' whatever the member holds, which is why 24
// columns need only 23 values.
SystemTool::SqlStatement File::GetReplaceStatement(SQLOperatorType op) {
  if (op != SQLOperatorType::Insert && op != SQLOperatorType::Update && op != SQLOperatorType::UploadWriteBack)
    return SystemTool::SqlStatement(std::string());
  // The statement's path only: the record keeps its own text.
  std::string sqlPath = path;
  Tool::ReplaceString(sqlPath, "\\", "/");
  if (op == SQLOperatorType::Insert) {
    return BoundSql(
        "insert into File (guid, status, path, fileSize, checkSum, checkSumVersion, fileCreateTime, metaType, "
        "hasThumb, mimeType, width, height, duration, rotate, source, category, relateFlag, requestFrom, metaid, "
        "uploadUrl, thumbPath, thumbCheckSum, thumbCheckSumVersion, thumbStyle) values({0}, {1}, {2}, {3}, "
        "{4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13},{14},{15}, {16}, {17}, {18}, {19}, "
        "{20}, {21}, '2', {22});",
        {SqlArg::Text(guid), status, SqlArg::Text(sqlPath), fileSize, SqlArg::Text(checkSum),
         SqlArg::Text(checkSumVersion), fileCreateTime, metaType, hasThumb, SqlArg::Text(mimeType), width, height,
         duration, rotate, SqlArg::Text(source), SqlArg::Text(category), relateFlag, SqlArg::Text(requestFrom),
         SqlArg::Text(metaId), SqlArg::Text(uploadUrl), SqlArg::Text(thumbPath), SqlArg::Text(thumbCheckSum),
         SqlArg::Text(thumbStyle)});
  }
  // guid moves from first value to last, so the other placeholders are one lower than in the
  // insert: status is {1} there and {0} here.
  return BoundSql(
      "update File set status = {0}, path = {1}, fileSize = {2}, checkSum = {3}, checkSumVersion = {4}, "
      "fileCreateTime = {5}, metaType = {6}, hasThumb = {7}, mimeType = {8}, width = {9}, height = {10}, "
      "duration = {11}, rotate = {12}, source = {13}, category = {14}, relateFlag = {15}, requestFrom = "
      "{16}, metaid = {17}, uploadUrl = {18}, thumbPath = {19}, thumbCheckSum = {20}, "
      "thumbCheckSumVersion = '2', thumbStyle = {21} where guid = {22};",
      {status, SqlArg::Text(sqlPath), fileSize, SqlArg::Text(checkSum), SqlArg::Text(checkSumVersion), fileCreateTime,
       metaType, hasThumb, SqlArg::Text(mimeType), width, height, duration, rotate, SqlArg::Text(source),
       SqlArg::Text(category), relateFlag, SqlArg::Text(requestFrom), SqlArg::Text(metaId), SqlArg::Text(uploadUrl),
       SqlArg::Text(thumbPath), SqlArg::Text(thumbCheckSum), SqlArg::Text(thumbStyle), SqlArg::Text(guid)});
}

// IElement works the other way round and builds its statement from GetReplaceSQL. File has to
// override both, or the two would call each other without end.
std::string File::GetReplaceSQL(SQLOperatorType op) { return File::GetReplaceStatement(op).Render(); }

std::string File::GetExists() { return ExistsSQL("File"); }

// extra is not used. Text needs isString true to become a quoted literal; with false, value goes
// into the statement as it is, as column does.
std::string File::GetSetSQL(const std::string& column, const std::string& value, bool isString,
                            const std::string& extra) {
  return SetSQL("File", column, value, isString);
}

void File::GetClearSQL(std::string& out) { out = "delete from File;"; }

std::string File::GetInitSQL(const std::string& fileGuid) {
  return std::string("select ") + kFileColumns + " from File where guid = " + SystemTool::SqlText::Literal(fileGuid) + ";";
}

std::string File::GetData(const std::string& fileGuid) { return GetInitSQL(fileGuid); }

std::string File::GetFileNameByGUIDSQL(const std::string& fileGuid) {
  return SFormat("select path, thumbPath from File where guid = {0};", SystemTool::SqlText::Literal(fileGuid));
}

std::string File::GetDeleteSQLGUID(const std::string& fileGuid) {
  return "delete from File where guid = " + SystemTool::SqlText::Literal(fileGuid) + ";";
}

// Stores only the status and the two cloud references, so changes to other members do not reach
// the row.
bool File::GetConfirmUpload(std::string& out) {
  out = SFormat("update File set status = {0}, metaId = {1}, uploadUrl = {2} where guid = {3};", status,
                SystemTool::SqlText::Literal(metaId), SystemTool::SqlText::Literal(uploadUrl),
                SystemTool::SqlText::Literal(guid));
  return true;
}

// Selects the files with status 0 or 1 that a Resource row (kind 0) or a Document row (kind 1)
// refers to. out is written for these two kinds only. The join returns a file once per referring
// row, and the 24 columns suit FormattingSelect.
bool File::GetSelectSQL(std::string& out, int64_t kind, const std::string& unused) {
  const std::string pending = std::string("(select ") + kFileColumns + " from File where status in(0, 1)) tFile";
  if (kind == 0)
    out = "select tFile.* from Resource tResource, " + pending + " where tResource.fileID = tFile.guid;";
  else if (kind == 1)
    out = "select tFile.* from Document tDocument, " + pending + " where tDocument.fileID = tFile.guid;";
  return true;
}

}  // namespace SyncService
