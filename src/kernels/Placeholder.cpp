// Kernel sources are listed in CMakeLists.txt; this unit keeps the archive non-empty.
namespace sgraph_kernels_detail {
int placeholder = 0;
}
