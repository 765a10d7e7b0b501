# Sources left out of unity builds (see BuildSpeed.cmake), paths from the source root. Each defines
# a file-level name (anonymous namespace, static) that another source of its target also defines.
set(OLMAR_UNITY_SKIP
  # A member's type sits in its anonymous namespace: outside the main file GCC warns about it.
  outside/standin/StandinServer.cpp
  # It binds the logger module (LogHeader.h); sharing a unity file with a source the logger module
  # links would make that module load itself and unload itself at exit.
  base/Sync/CommandTable.cpp
  # Its `fs` is Boost's; another source's is the standard library's.
  backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.cpp
  # File-level names that other sources of the notes plug-in define too.
  Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.cpp
  Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModulePrivate.cpp
  Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModuleTransfer.cpp
  Plugins/MemoWeave/Common/Model/UserDBModule.cpp
  Plugins/MemoWeave/Note/Business/NoteBusinessClientFetch.cpp
  Plugins/MemoWeave/Note/Business/NoteBusinessClientUpload.cpp
  Plugins/MemoWeave/Note/Business/NoteReplyScan.cpp
  Plugins/MemoWeave/Note/Model/NoteBookObject.cpp
  Plugins/MemoWeave/Note/Model/NoteDBModulePrivate.cpp
  Plugins/MemoWeave/Note/Model/NoteDBModuleReads.cpp
  Plugins/MemoWeave/Note/Model/NoteDBModuleUpdates.cpp
  Plugins/MemoWeave/Note/Model/NoteElementFactory.cpp
  Plugins/MemoWeave/Note/Model/NoteObject.cpp
  Plugins/MemoWeave/Note/Model/NoteObjectMatching.cpp
  Plugins/MemoWeave/Note/Model/NoteObjectWrite.cpp
  Plugins/MemoWeave/Note/Model/Notebook.cpp
  Plugins/MemoWeave/Note/Model/Resource.cpp
  Plugins/MemoWeave/Note/Model/Tag.cpp
  Plugins/MemoWeave/Note/NoteAccountHelperDefaultNote.cpp
  Plugins/MemoWeave/Note/NoteFirstSyncHelper.cpp
  Plugins/MemoWeave/Note/NoteSyncHelper.cpp
  Plugins/MemoWeave/Note/NoteSyncHelperClear.cpp
  Plugins/MemoWeave/Note/NoteSyncHelperDiff.cpp
  Plugins/MemoWeave/Note/NoteSyncHelperDownload.cpp
  Plugins/MemoWeave/Note/NoteSyncHelperFileUpload.cpp
  Plugins/MemoWeave/Note/NoteSyncHelperOutcome.cpp
  Plugins/MemoWeave/Note/NoteSyncHelperRepair.cpp
  Plugins/MemoWeave/Note/NoteSyncHelperSingle.cpp
  Plugins/MemoWeave/Note/NoteSyncHelperUpload.cpp
  Plugins/MemoWeave/Note/NoteSyncWorkerPrivate.cpp
  Plugins/MemoWeave/Note/RetryHelper.cpp
  Plugins/MemoWeave/Note/RetryHelperRun.cpp
  Plugins/MemoWeave/Note/RetryHelperThumb.cpp
  Plugins/MemoWeave/ToDo/Model/ToDoDBModule.cpp
  Plugins/MemoWeave/ToDo/ToDoSyncWorkerPrivate.cpp
  tests/ToolKit/TableKit/test_tablekit.cpp
  tests/ToolKit/WireFetch/test_uploads.cpp
  tests/outside/cipherlocker/test_cipherlocker_guard.cpp
)
