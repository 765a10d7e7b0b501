/*
 * Hands out shared ownership of freshly constructed records; each call makes a separate object
 * holding its constructor's defaults, such as version 1 for a Document.
 */
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/User.h"

namespace SyncService {

std::shared_ptr<User> ElementFactory::MakeUser(int32_t) { return std::make_shared<User>(); }

std::shared_ptr<Document> ElementFactory::MakeDocument(int32_t) { return std::make_shared<Document>(); }

std::shared_ptr<File> ElementFactory::MakeNoteFile(int32_t) { return std::make_shared<File>(); }

}  // namespace SyncService
