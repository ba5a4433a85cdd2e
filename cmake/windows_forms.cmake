# The Windows forms, from the same core: qvreader.dll (stdcall, exports by plain name and ordinal
# from the .def file, needing only system DLLs), its import library, qvcard.exe, and the program
# that proves the DLL under Wine.
if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "the Windows DLL is 32-bit x86: use cmake/mingw-i686.cmake")
endif()

# Everything links the C++ runtime in, so that only system DLLs are needed.
add_link_options(-static -static-libgcc -static-libstdc++)

file(GLOB QV_WIN32_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/os/win32/*.cpp
     ${PROJECT_SOURCE_DIR}/src/os/record/*.cpp)
add_library(qvwin32 STATIC ${QV_WIN32_SOURCES})
target_link_libraries(qvwin32 PUBLIC qvcore)

file(GLOB QV_EXPORT_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/interface/exports*.cpp)
add_library(qvreader SHARED ${QV_EXPORT_SOURCES} ${PROJECT_SOURCE_DIR}/src/interface/qvreader.def)
target_compile_definitions(qvreader PRIVATE QVREADER_BUILD)
target_link_libraries(qvreader PRIVATE qvwin32 qvcore)
set_target_properties(qvreader PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")

# The import libraries: an application's calls carry the stdcall names (_InitCom@8), the DLL
# exports the plain ones (InitCom), so an import library maps each to its plain export. Both
# are made from one module definition file that lists the decorated names under their
# ordinals; it goes into the kit, for those who make their own.
set(QV_DEF ${PROJECT_SOURCE_DIR}/src/interface/qvreader.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_DEF})
file(STRINGS ${QV_DEF} qv_def_lines REGEX "^ *[A-Za-z0-9_]+ = [A-Za-z0-9_]+@[0-9]+ @[0-9]+")
set(qv_import_def [[
; qvreader.dll's 47 exports as a compiled call names them: the stdcall name with the size of
; its arguments (InitCom@8), under the export's ordinal. The DLL exports the plain names
; (InitCom); an import library made from this file leads each call to its plain export.
;   MSVC (x86):  lib /def:qvreader.def /machine:x86 /out:qvreader.lib
;   MinGW:       dlltool --kill-at --def qvreader.def --dllname qvreader.dll
;                        --output-lib libqvreader.dll.a
LIBRARY qvreader.dll
EXPORTS
]])
foreach(line IN LISTS qv_def_lines)
  string(REGEX REPLACE "^ *[A-Za-z0-9_]+ = ([A-Za-z0-9_]+@[0-9]+) (@[0-9]+).*" "    \\1 \\2" entry
         "${line}")
  string(APPEND qv_import_def "${entry}\n")
endforeach()
set(QV_IMPORT_DEF ${CMAKE_BINARY_DIR}/qvreader.def)
file(WRITE ${QV_IMPORT_DEF} "${qv_import_def}")
find_program(QV_DLLTOOL ${QV_MINGW_PREFIX}-dlltool REQUIRED)
add_custom_command(TARGET qvreader POST_BUILD
  COMMAND ${QV_DLLTOOL} --def ${QV_IMPORT_DEF} --dllname qvreader.dll
          --kill-at --output-lib $<TARGET_LINKER_FILE:qvreader>
  COMMENT "import library libqvreader.dll.a")
# The same in Microsoft's own format, for MSVC's linker: each decorated name (_InitCom@8)
# imported by its name undecorated, as the system's own import libraries do it.
find_program(QV_LLVM_DLLTOOL llvm-dlltool)
if(QV_LLVM_DLLTOOL)
  set(QV_MSVC_IMPORT_LIB ${CMAKE_BINARY_DIR}/qvreader.lib)
  add_custom_command(OUTPUT ${QV_MSVC_IMPORT_LIB}
    COMMAND ${QV_LLVM_DLLTOOL} -m i386 --kill-at -d ${QV_IMPORT_DEF} -D qvreader.dll
            -l ${QV_MSVC_IMPORT_LIB}
    DEPENDS ${QV_IMPORT_DEF}
    COMMENT "import library qvreader.lib for MSVC")
  add_custom_target(qvreader_msvc_import ALL DEPENDS ${QV_MSVC_IMPORT_LIB})
else()
  message(WARNING "llvm-dlltool not found (Debian: llvm): the kit has no qvreader.lib; MSVC "
                  "users make it from lib/qvreader.def")
endif()

add_subdirectory(${PROJECT_SOURCE_DIR}/tools/qvcard ${CMAKE_BINARY_DIR}/tools/qvcard)
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows/client ${CMAKE_BINARY_DIR}/tests/windows)

# The example as a Windows program, built as README-windows.md tells an application developer
# to build it: the public header and the import library.
add_executable(read_card ${PROJECT_SOURCE_DIR}/examples/read_card.c)
set_target_properties(read_card PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_include_directories(read_card PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(read_card PRIVATE qvreader)

# The developer's kit, as `cmake --install` lays it out (by default into the build folder:
# nothing of a Windows build belongs in this machine's /usr/local) and as the zip holds it:
#   README-windows.md, bin/ (qvreader.dll, qvcard.exe, read_card.exe), include/qvreader/,
#   lib/ (libqvreader.dll.a, qvreader.lib, qvreader.def), examples/read_card.c
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/qvreader-${PROJECT_VERSION}-win32
      CACHE PATH "Where the Windows developer's kit is installed" FORCE)
endif()
install(TARGETS qvreader RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(TARGETS qvcard read_card RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/include/qvreader/qvreader.h DESTINATION include/qvreader)
install(FILES ${QV_IMPORT_DEF} ${QV_MSVC_IMPORT_LIB} DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/README-windows.md DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/examples/read_card.c DESTINATION examples)

# `cmake --build build-windows --target package` (make windows-package): the kit as
# qvreader-VERSION-win32.zip, its programs and the DLL stripped of their symbols and debug
# information. CMake writes the zip itself: no zip tool is needed.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME qvreader)
set(CPACK_PACKAGE_FILE_NAME qvreader-${PROJECT_VERSION}-win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)
