# The idle application with its panel shown on a virtual X display: processor
# share and resident memory over minutes, from the kernel's accounting of the
# process. A script, since it drives the X tools; `./dev bench` runs it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/IdleDesktop.sh ${CMAKE_BINARY_DIR}/bench/IdleDesktopBench @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
