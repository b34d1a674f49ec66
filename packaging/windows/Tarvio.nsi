; SPDX-License-Identifier: GPL-3.0-or-later
; Tarvio's setup program for Windows x86-64, built on Debian by makensis (cmake/Windows.cmake).
; makensis runs with -NOCD in the folder stage_installer.py filled (files.nsh and the files it
; names, by relative paths), and is given:
;   VERSION   the project's version (1.0.0)
;   ICON      Tarvio.ico
;   OUTFILE   the setup program to write
;
; It installs the application in $PROGRAMFILES64\Tarvio (or the folder the user picks), the VST3
; bundle in Common Files\VST3 where every host looks, the factory presets in the folder Steinberg
; documents for a plug-in's shared factory presets (%PROGRAMDATA%\VST3 Presets\Mavri\Tarvio) and
; beside the application, a Start-menu entry and the uninstall entry. The uninstaller removes
; exactly those files (files.nsh lists them for both); the user's settings in %APPDATA% stay.
; /S runs either silently.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include "files.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvio"
; The roots files.nsh installs below. With SetShellVarContext all, $APPDATA is %PROGRAMDATA%.
!define TARVIO_DIR_app "$INSTDIR"
!define TARVIO_DIR_vst3 "$COMMONFILES64\VST3"
!define TARVIO_DIR_vst3presets "$APPDATA\VST3 Presets\Mavri\Tarvio"

Name "Tarvio"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Tarvio"
; A second install goes where the first one went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tarvio ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_LICENSE "LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Mavri"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Tarvio"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Tarvio ${VERSION} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) 2026 Mavri, GNU GPL 3.0 or later"

Function .onInit
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

; An earlier install (of this or another version) is removed by its own uninstaller first, run in
; its folder and waited for (_?=), so that a file the new version no longer has stays nowhere.
Function RemovePrevious
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == ""
    ${OrIfNot} ${FileExists} "$0\uninstall.exe"
        Return
    ${EndIf}
    DetailPrint "Removing the Tarvio installed in $0"
    ClearErrors
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
        MessageBox MB_OK|MB_ICONSTOP "The Tarvio installed in $0 could not be removed (uninstaller status $1). Uninstall it from Settings > Apps, then run this setup again." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    ; Run in place, the uninstaller cannot delete itself.
    Delete "$0\uninstall.exe"
    RMDir "$0"
FunctionEnd

Section "Tarvio" SectionTarvio
    SectionIn RO
    Call RemovePrevious

    ; The shared folders are removed at uninstall only if this install made them (and they are empty).
    ${IfNot} ${FileExists} "${TARVIO_DIR_vst3}\*.*"
        StrCpy $2 1
    ${Else}
        StrCpy $2 0
    ${EndIf}
    ${IfNot} ${FileExists} "$APPDATA\VST3 Presets\*.*"
        StrCpy $3 1
    ${Else}
        StrCpy $3 0
    ${EndIf}

    !insertmacro TarvioInstallFiles

    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Tarvio.lnk" "$INSTDIR\Tarvio.exe" "" "$INSTDIR\Tarvio.exe" 0 \
        SW_SHOWNORMAL "" "Stereo reverb"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tarvio"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Mavri"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tarvio.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${TARVIO_INSTALLED_SIZE_KB}
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CreatedVST3Folder" $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "CreatedPresetsFolder" $3
SectionEnd

Section "Uninstall"
    ReadRegDWORD $2 HKLM "${UNINSTALL_KEY}" "CreatedVST3Folder"
    ReadRegDWORD $3 HKLM "${UNINSTALL_KEY}" "CreatedPresetsFolder"

    !insertmacro TarvioUninstallFiles

    Delete "$SMPROGRAMS\Tarvio.lnk"
    Delete "$INSTDIR\uninstall.exe"
    ; RMDir without /r removes a folder only when it is empty: nothing the user put there goes.
    RMDir "$INSTDIR"
    RMDir "${TARVIO_DIR_vst3presets}"
    RMDir "$APPDATA\VST3 Presets\Mavri"
    ${If} $2 == 1
        RMDir "${TARVIO_DIR_vst3}"
    ${EndIf}
    ${If} $3 == 1
        RMDir "$APPDATA\VST3 Presets"
    ${EndIf}

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
