#pragma once
// ZELK_DISABLE_SPARSE_DIO: present with any value, even empty, it turns the
// sparse-interpolation Diophantine solver off. Read once per process, at the
// first question, so concurrent first callers agree and later changes to the
// environment change nothing.
namespace zelk_poly::factor::eez {

bool sparse_diophantine_disabled();

}  // namespace zelk_poly::factor::eez
