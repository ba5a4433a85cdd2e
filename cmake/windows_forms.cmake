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

# The import library: an application's calls carry the stdcall names (_InitCom@8), the DLL
# exports the plain ones (InitCom), so the import library maps each to its plain export.
set(QV_DEF ${PROJECT_SOURCE_DIR}/src/interface/qvreader.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QV_DEF})
file(STRINGS ${QV_DEF} qv_def_lines REGEX "^ *[A-Za-z0-9_]+ = [A-Za-z0-9_]+@[0-9]+ @[0-9]+")
set(qv_import_def "LIBRARY qvreader.dll\nEXPORTS\n")
foreach(line IN LISTS qv_def_lines)
  string(REGEX REPLACE "^ *[A-Za-z0-9_]+ = ([A-Za-z0-9_]+@[0-9]+) (@[0-9]+).*" "    \\1 \\2" entry
         "${line}")
  string(APPEND qv_import_def "${entry}\n")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/qvreader-import.def "${qv_import_def}")
find_program(QV_DLLTOOL ${QV_MINGW_PREFIX}-dlltool REQUIRED)
add_custom_command(TARGET qvreader POST_BUILD
  COMMAND ${QV_DLLTOOL} --def ${CMAKE_BINARY_DIR}/qvreader-import.def --dllname qvreader.dll
          --kill-at --output-lib $<TARGET_LINKER_FILE:qvreader>
  COMMENT "import library libqvreader.dll.a")

add_subdirectory(${PROJECT_SOURCE_DIR}/tools/qvcard ${CMAKE_BINARY_DIR}/tools/qvcard)
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows/client ${CMAKE_BINARY_DIR}/tests/windows)
