# The door kit as an installed CMake package: its three libraries, the public
# headers under include/tamrix (with the kit's own ones they stand on, under
# include/tamrix/detail), COMMAND.COM in lib/tamrix, and tamrixConfig.cmake so that
# a door's project says find_package(tamrix) and links tamrix::kit.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

target_compile_features(qrb_base PUBLIC cxx_std_20)

install(TARGETS qrb_base qrb_platform qrb_system EXPORT tamrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS command_com RUNTIME DESTINATION lib/tamrix COMPONENT dev)

install(DIRECTORY ${QRB_SOURCE_ROOT}/include/tamrix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev FILES_MATCHING PATTERN "*.h")
# What the public headers include, and nothing of the platform: a door reaches the
# machine only through the kit.
set(tamrix_detail_headers
  base/text.h base/record.h base/cp437.h comm/timers.h
  kit/door_program.h kit/door_calls.h kit/session/call_log.h kit/session/door_hooks.h
  kit/output/writer.h kit/output/color_codes.h kit/output/text_builders.h
  kit/console/key_input.h kit/console/line_editor.h kit/console/status_bar.h
  kit/console/file_display.h kit/console/shell.h
  kit/console/choice_prompt.h kit/console/hot_keys.h
  kit/session/door_session.h kit/session/host_records.h kit/session/switches.h
  kit/foreign/foreign_host.h kit/foreign/foreign_drop_files.h)
foreach(header ${tamrix_detail_headers})
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${QRB_SOURCE_ROOT}/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tamrix/detail/${dir} COMPONENT dev)
endforeach()

set(tamrix_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/tamrix)
install(EXPORT tamrixTargets NAMESPACE tamrix:: DESTINATION ${tamrix_cmake_dir} COMPONENT dev)
configure_package_config_file(${QRB_SOURCE_ROOT}/cmake/tamrixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tamrixConfig.cmake INSTALL_DESTINATION ${tamrix_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tamrixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tamrixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tamrixConfigVersion.cmake DESTINATION ${tamrix_cmake_dir}
  COMPONENT dev)
