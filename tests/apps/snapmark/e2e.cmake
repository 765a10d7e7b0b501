# Real windows, end to end, each on a virtual display of its own: the clipboard manager stand-in
# on its own (SnapMarkClipKeeperTests) and the program under openbox with the stand-ins
# (SnapMarkEndToEndTests).
olmar_test(SnapMarkClipKeeperTests
  SOURCES e2e_clipkeeper.cpp
  LIBS olmar_qt_test_main
  DEPENDS clipkeeper
  LAUNCHER ${OLMAR_XVFB_LAUNCHER}
  PROPERTIES ENVIRONMENT ${snapmark_screen_env} ${snapmark_screen_props})
olmar_qt_pch_test(SnapMarkClipKeeperTests)
olmar_test(SnapMarkEndToEndTests
  SOURCES e2e_program.cpp
  LIBS olmar_qt_test_main standin_messageservice standin
  DEPENDS SnapMark clipkeeper ${snapmark_start_depends}
  LAUNCHER ${OLMAR_XVFB_LAUNCHER}
  PROPERTIES ENVIRONMENT ${snapmark_screen_env} ${snapmark_screen_props})
olmar_qt_pch_test(SnapMarkEndToEndTests)
