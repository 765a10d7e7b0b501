# Sources left out of unity builds (see BuildSpeed.cmake), paths from the source root. Each defines
# a file-level name (anonymous namespace, static) that another source of its target also defines.
set(OLMAR_UNITY_SKIP
  # A member's type sits in its anonymous namespace: outside the main file GCC warns about it.
  outside/standin/StandinServer.cpp
  # They bind the logger module (LogHeader.h); sharing a unity file with a source the logger module
  # links would make that module load itself and unload itself at exit.
  base/Sync/CommandTable.cpp
  base/Sync/UsageEvent.cpp
  # Its `fs` is Boost's; another source's is the standard library's.
  backup/SDK/Model/TAlbum/TDatabase/TAlbumDB.cpp
  # File-level names that other sources of their test binary define too.
  tests/ToolKit/TableKit/test_tablekit.cpp
  tests/ToolKit/WireFetch/test_uploads.cpp
  tests/outside/cipherlocker/test_cipherlocker_guard.cpp
)
