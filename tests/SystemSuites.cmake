# The suites of system tests in each test binary, beyond those tests/CMakeLists.txt labels by
# name or by binary: each starts a program (ours, a peer, a tool such as sqlite3, md5sum or
# python3, or a copy of its own binary), kills one, or runs a table of cloud faults with their
# time-outs. A suite added to a binary is a unit suite until it is named here.
set(OLMAR_SYSTEM_SUITES_agendaweave_tests
  CaldavDiscovery CaldavMirror CaldavRecords CaldavReminders CalendarCryptoTest CalendarDbAccess
  CalendarHttpCopy CalendarHttpTls CalendarInWeavehost CalendarRecords ClientFrame CreateTable
  DataSyncCommandsTest DataSyncTest DataSyncTimeout ExchangeGraph ExchangeSignIn GenSqlString
  GoogleClientTest GraphEvents GraphSeries IcalClock IcalWrappers InstanceBuilder LunarConversion
  ReminderKinds ReminderThread RuleOracles ScriptedMirror StoreOperations SyncAdapterCommands
  SyncDownTest SyncNoticesTest SyncPassTest SyncUpTest TwoDevices VersionChain)
set(OLMAR_SYSTEM_SUITES_base_tests
  CommonToolProcess Encoding EncodingGb2312 ModuleLoader PocoCommonFiles PocoCommonIds
  PocoCommonProcess SqlText StoreKit)
set(OLMAR_SYSTEM_SUITES_cipherlocker_tests
  CipherLockerTest)
set(OLMAR_SYSTEM_SUITES_support_tests
  TestHome)
set(OLMAR_SYSTEM_SUITES_galleryweave_tests
  AlbumCommands AlbumDb AlbumDownload AlbumEditCommands AlbumFolders AlbumHttpModules AlbumItemJobs
  AlbumOperations AlbumPreUpload AlbumProtocolTest AlbumStoreEdits AlbumSyncWeavehost AlbumTask
  AlbumUpload CleanTimeout DataSyncClean DataSyncLife DataSyncLogin DataSyncPass DataSyncSwitch
  DownloadTest EditTasks FolderDownload GroupEdits HighTask HighTaskRun ItemDownload ItemMerge
  ItemPairing LifeTable LocalAlbums LocalAnalysis LocalUpload ModifyTask SchedulerTest
  SyncDownLookups UploadRequest UploadSpaceFull UploadTask UploadTransfers)
set(OLMAR_SYSTEM_SUITES_logkeep_tests
  LoggerConfig)
set(OLMAR_SYSTEM_SUITES_memoweave_tests
  AccountConfig BusinessHost CloudDiskTimeout CloudToLocal DatabaseHelperNoModule
  DatabaseHelperTest DefaultNote DocAccountHelperTest DocConflictTest DocDBHelperTest DocEngineHost
  DocPoolTest DocPumpTest DocRecoverTest DocSyncControllerTest DocSyncPass DocSyncProxyTest
  DocSyncResultTest DocToFramePass DocUtilTest DownloadDocTest FileUpload FileUploadParts FirstSync
  FirstSyncTimeout NoteApiTimeout NoteCleanse NoteClear NoteCloud NoteConflict NoteCounts
  NoteCountsNoDatabase NoteDirtyIndexes NoteDocWatcherTest NoteFaultsInCopy NoteLists NoteLocks
  NoteMatching NoteOutcome NotePairingStore NotePass NoteReads NoteRekeyStore NoteSingle NoteTables
  NoteTablesNoDatabase NoteUpdates NoteUpload NoteUploadFiles NoteWorkerTest NotebookDiff
  NotebookMerge NotebookPairingStore RetryCloud SocketMsg ToDoTable ToDoWorkerTest
  ToDoWorkerUsageReportTest ToolNumber ToolText ToolUnzip UploadBlacklist UploadDocTest UserTable)
set(OLMAR_SYSTEM_SUITES_messageservice_tests
  MessageServiceProgram)
set(OLMAR_SYSTEM_SUITES_paramdepot_tests
  DownloadTest EntryTest FileWatchTest HostileRepliesTest)
set(OLMAR_SYSTEM_SUITES_platform_tests
  ChildProcess DiskSpace OsVersion)
set(OLMAR_SYSTEM_SUITES_porthub_tests
  DirectSendTest HttpTest LifecycleTest ListeningSocketTest LoadTest RequestDeadlineTest
  SlowReaderTest WebSocketTest)
set(OLMAR_SYSTEM_SUITES_portlink_tests
  PortLinkTest)
set(OLMAR_SYSTEM_SUITES_pushrelay_tests
  ControllerTest PushModuleTest PushProgramMissing TCommon)
set(OLMAR_SYSTEM_SUITES_screen_window_list_tests
  X11WindowListChanges)
set(OLMAR_SYSTEM_SUITES_standin_tests
  StandinTest StandinWebSocket)
set(OLMAR_SYSTEM_SUITES_tablekit_tests
  StatementCacheTest TableKitTest)
set(OLMAR_SYSTEM_SUITES_usagetally_tests
  BuryPointWorkerTest BuryPointWorkerWithoutModule BuryPoints HourlyTask InstallChecks
  InstallThroughThePlugin ReportConfig ReportDatabase ReportLink ReportLinkAlone ReportLinkProgram
  ReportModule)
set(OLMAR_SYSTEM_SUITES_vaultkit_tests
  AlbumDB BackupRunFixture BackupState BaseDBFile LinkedPhone Uuid WebsocketMsg)
set(OLMAR_SYSTEM_SUITES_weavehost_tests
  Weavehost WeavehostInput)
set(OLMAR_SYSTEM_SUITES_wirefetch_tests
  FtpTest NginxDownloadTest ScriptedFtpTest TinyproxyTest WireFetchTest)
