# The per-user installer's CPack settings, shared by the Windows build and the
# installer test that runs under Wine (tests/win32/installer). Needs
# PROJECT_VERSION and KN_INSTALLER_ICON (an .ico file); include(CPack) follows.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME "KerbNote Companion")
set(CPACK_PACKAGE_VENDOR "KerbNote")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "kerbnote-companion-${PROJECT_VERSION}-setup")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "KerbNote Companion")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "KerbNote Companion")
set(CPACK_NSIS_MUI_ICON ${KN_INSTALLER_ICON})
set(CPACK_NSIS_MUI_UNIICON ${KN_INSTALLER_ICON})
# Our NSIS.template.in: per user, under %LOCALAPPDATA%\Programs, no administrator rights.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
