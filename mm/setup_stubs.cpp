// Start-up calls of memory subsystems not built yet: none left (vmalloc_setup lives in vmalloc.cpp).
