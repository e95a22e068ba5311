// Which failures are the database refusing a statement's values, as
// against the session failing: a run may put the day aside and go on.
#include "qeldb.hxx"

bool IsRefusedValues(const std::exception_ptr &Failure)
{
  if (!Failure)
    return false;
  try {
    std::rethrow_exception(Failure);
  } catch (const TValuesRefused &) {
    return true;
  } catch (const pqxx::sql_error &Error) {
    const std::string &State = Error.sqlstate();
    return State.compare(0, 2, "22") == 0 || State.compare(0, 2, "23") == 0;
  } catch (...) {
    return false;
  }
}
