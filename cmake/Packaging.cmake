# Install layout. The Debian package is made from it by debian/rules
# (scripts/package).
include(GNUInstallDirs)

set(ZORVA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${ZORVA_PACKAGING_DIR}/stendzorva.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZORVA_PACKAGING_DIR}/stendzorva.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Sign-in per person: how service opens (service.conf, the access code as
# before until a plant changes it) and the PAM service it may use.
install(FILES ${ZORVA_PACKAGING_DIR}/service.conf DESTINATION /etc/stendzorva)
install(FILES ${ZORVA_PACKAGING_DIR}/pam.d-stendzorva DESTINATION /etc/pam.d RENAME stendzorva)
install(FILES ${ZORVA_PACKAGING_DIR}/README.Debian
              ${ZORVA_PACKAGING_DIR}/99-stendzorva.rules.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/stendzorva)
# stendzorva-plant's /metrics: example alert rules (with their promtool unit
# tests) and a Grafana dashboard, for the plant's own Prometheus and Grafana.
install(FILES ${ZORVA_PACKAGING_DIR}/prometheus/stendzorva.rules.yml
              ${ZORVA_PACKAGING_DIR}/prometheus/stendzorva.rules.test.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/stendzorva/prometheus)
install(FILES ${ZORVA_PACKAGING_DIR}/grafana/stendzorva-dashboard.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/stendzorva/grafana)
# Loaded by bash-completion the first time stendzorva-cli is completed.
install(FILES ${ZORVA_PACKAGING_DIR}/bash-completion/stendzorva-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The data folder is made by the package's postinst, not shipped in it: dpkg
# would take an empty folder away on remove and reset its group on upgrade. A
# plain "cmake --install" to the live system runs the same script; a staged
# install (DESTDIR, as debian/rules does) or a trial one outside /usr and /opt
# leaves /var/lib alone.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND CMAKE_INSTALL_PREFIX MATCHES \"^/(usr|opt)(/|$)\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE _zorva_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_zorva_uid STREQUAL \"0\")
      message(STATUS \"Data folder: /var/lib/StendZorva\")
      execute_process(COMMAND sh \"${ZORVA_PACKAGING_DIR}/postinst\" configure \"\" RESULT_VARIABLE _zorva_rc)
      if(NOT _zorva_rc EQUAL 0)
        message(WARNING \"Could not prepare /var/lib/StendZorva\")
      endif()
    else()
      message(STATUS \"Not root: create the data folder with\")
      message(STATUS \"  sudo install -d -o root -g dialout -m 2775 /var/lib/StendZorva\")
    endif()
  endif()
")

# The bash completion against stendzorva-cli's own --help.
if(ZORVA_TESTS)
  add_test(NAME package_completion
           COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/completion-test
                   ${ZORVA_PACKAGING_DIR}/bash-completion/stendzorva-cli $<TARGET_FILE:stendzorva-cli>)
  set_tests_properties(package_completion PROPERTIES LABELS package SKIP_RETURN_CODE 77)
endif()

# The example alert rules through promtool; skipped (77) without it.
if(ZORVA_TESTS)
  add_test(NAME prometheus_rules
           COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/prometheus-rules-test ${ZORVA_PACKAGING_DIR}/prometheus)
  set_tests_properties(prometheus_rules PROPERTIES SKIP_RETURN_CODE 77)
endif()

# Makes the Debian package from the programs of this tree (debian/rules with
# ZORVA_DEB_PREBUILT), lints it, installs it on this machine, runs the
# installed program under Xvfb and removes the package again. Skipped (77)
# when not root, without apt/dpkg, or when the package or its data folder is
# already here.
if(ZORVA_TESTS)
  add_test(NAME package_check
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/package-check --build-dir ${CMAKE_BINARY_DIR})
  set_tests_properties(package_check PROPERTIES
    LABELS package SKIP_RETURN_CODE 77 TIMEOUT 600 RESOURCE_LOCK system_packages RUN_SERIAL TRUE)
endif()
