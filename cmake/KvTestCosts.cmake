# On a fresh build ctest has no timing history: it would start tests in the order they were added
# and could leave the longest ones (a VM boot per bridge, one VM at a time; the window on a real X
# server; the jobs that wait in real time) to run at the end while the other processor idles. A
# cost starts them first. Once a run has measured them, ctest orders by its own figures instead.
# The figures are seconds on a 2-core machine; only their order matters.
set(KV_TEST_COSTS
  tessaro_x11_job=200 tessaro_x11_job_de=200 kernel_vm_tiny_usb=170 kernel_vm_pca9548_fixture=105 kernel_vm_mcp2221=100
  i2c_preload_fixture=55 kernel_vm_ft260=52 kernel_vm_cp2112=34 package_install=30 docs_examples=20
  i2c_preload_job_generic=16 i2c_preload_peer_tools_generic=16 i2c_preload_peer_tools_mcp2221=16
  i2c_preload_peer_tools_bcm2835=16 kernel_vm_harness=4)

# Gives the tests of the calling directory that are in the table their cost (a test's properties
# can be set only where it was added).
function(kv_apply_test_costs)
  foreach(entry IN LISTS KV_TEST_COSTS)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 seconds)
    if(TEST ${name})
      set_tests_properties(${name} PROPERTIES COST ${seconds})
    endif()
  endforeach()
endfunction()
