/*
 * Defines text constants for document notices, request headers and temporary files. Each including
 * source file gets its own copies, initialised before the globals that follow the include there,
 * so those globals can use them.
 */
#pragma once
// Notices of the document engine to the window (notes message group, document part).
#include <string>

namespace NoteMsg {
// In this namespace each value is spelled the same as its constant; a rename has to change both to
// keep that.
static const std::string DOCUMENT_SYNC_PROGRESS = "DOCUMENT_SYNC_PROGRESS";
static const std::string DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS = "DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS";
static const std::string DOCUMENT_FIRST_SYNC = "DOCUMENT_FIRST_SYNC";
static const std::string LOCAL_DOCUMENT_MODIFY = "LOCAL_DOCUMENT_MODIFY";
static const std::string DOWNLOAD_DOCUMENT_START = "DOWNLOAD_DOCUMENT_START";
static const std::string UPLOAD_DOCUMENT_START = "UPLOAD_DOCUMENT_START";
static const std::string DOWNLOAD_DOCUMENT_SUCCESS = "DOWNLOAD_DOCUMENT_SUCCESS";
static const std::string DOWNLOAD_DOCUMENT_FAILED = "DOWNLOAD_DOCUMENT_FAILED";
static const std::string UPLOAD_DOCUMENT_SUCCESS = "UPLOAD_DOCUMENT_SUCCESS";
static const std::string UPLOAD_DOCUMENT_FAILED = "UPLOAD_DOCUMENT_FAILED";
static const std::string DOWNLOAD_DOCUMENT_RECYCLE_BIN_START = "DOWNLOAD_DOCUMENT_RECYCLE_BIN_START";
static const std::string DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS = "DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS";
static const std::string DOWNLOAD_DOCUMENT_RECYCLE_BIN_FAILED = "DOWNLOAD_DOCUMENT_RECYCLE_BIN_FAILED";
}  // namespace NoteMsg

// Header names of document requests, and the suffix of a document download in progress.
static const std::string DOC_OPENID = "openId";
static const std::string DOC_TOKEN = "token";
static const std::string DOC_USERID = "userId";
static const std::string DOC_SOURCE = "source";
static const std::string DOC_VERSION = "version";
// The dot is part of the value, so it is appended to a name as it stands: "a.doc" becomes
// "a.doc.tmp".
static const std::string DOCUMENT_TEMPFILE_SUFFIX = ".tmp";
