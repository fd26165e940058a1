// Model, objects, contexts and the fetched-results controller of the object store.
#include "platform/data/CoreData.h"

#include "platform/data/PredicateNode.h"
#include "platform/data/StoreInternal.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

namespace platform {

namespace {

// Loads an entity model from JSON, hands out one object per stored record, tracks edits in a
// context and writes them to the store as one batch. A context gets entities and store access from
// its coordinator; edits collect in its inserted, changed and deleted sets until save or rollback.
// Notifications carry object URIs, not objects, so another context can merge a save and a
// fetched-results controller can decide whether to refetch. A controller needs one successful
// performFetch before it tells its delegate of changes. Misuse by the caller aborts the process;
// store and model-file failures return an error.
[[noreturn]] void contractBreak(const std::string& message) {
  std::fprintf(stderr, "Vorandel object store: %s\n", message.c_str());
  std::abort();
}

// Accepts ASCII-style names such as "photo_2" and refuses "", "2photo" and "a-b". The casts to
// unsigned char are needed because the ctype functions are undefined for negative char values.
bool validIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Shared by all contexts, which may run on different threads, hence atomic. It starts at 1, so 0
// stays free for "no temporary ID" in the objectID of a saved object.
std::atomic<uint64_t> nextTemporaryId{1};

// A function-local static is built on first use, so a class may be registered from another file's
// static initialiser whatever the initialisation order. Hold classRegistryMutex() around every
// access.
std::map<std::string, NSManagedObject::Factory>& classRegistry() {
  static std::map<std::string, NSManagedObject::Factory> registry;
  return registry;
}
std::mutex& classRegistryMutex() {
  static std::mutex m;
  return m;
}

// Returns a copy of the factory, so the caller runs it after the lock is released and a factory
// may itself touch the registry. An unregistered class gives an empty function, which newObject
// turns into a plain NSManagedObject.
NSManagedObject::Factory factoryFor(const NSEntityDescription& entity) {
  std::lock_guard<std::mutex> lock(classRegistryMutex());
  auto it = classRegistry().find(entity.managedObjectClassName());
  return it == classRegistry().end() ? NSManagedObject::Factory() : it->second;
}


// The match is exact and lower case: "integer16" is known, "Integer16" is not. When ok comes back
// false the returned String type is only a filler and must not be used.
NSAttributeType attributeTypeNamed(const std::string& name, bool& ok) {
  static const std::map<std::string, NSAttributeType> types = {
      {"integer16", NSAttributeType::Integer16}, {"integer32", NSAttributeType::Integer32},
      {"integer64", NSAttributeType::Integer64}, {"double", NSAttributeType::Double},
      {"float", NSAttributeType::Float},         {"string", NSAttributeType::String},
      {"boolean", NSAttributeType::Boolean},     {"date", NSAttributeType::Date},
      {"binary", NSAttributeType::Binary},       {"transformable", NSAttributeType::Transformable}};
  auto it = types.find(name);
  ok = it != types.end();
  return ok ? it->second : NSAttributeType::String;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

NSEntityDescription::NSEntityDescription(std::string name, std::string managedObjectClassName,
                                         std::vector<NSAttributeDescription> attributes)
    : name_(std::move(name)), className_(std::move(managedObjectClassName)), attributes_(std::move(attributes)) {
  if (!validIdentifier(name_)) contractBreak("invalid entity name '" + name_ + "'");
  // An entity without a class name of its own uses its entity name to look up the factory.
  if (className_.empty()) className_ = name_;
  // The table name is "Z" plus the upper-cased entity name: "Photo" becomes "ZPHOTO".
  table_ = "Z";
  for (char c : name_) table_ += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Objects keep one bit per attribute in the 64-bit masks changed_ and pending_; a 65th attribute
  // would have no bit.
  if (attributes_.size() > 64) contractBreak("more than 64 attributes in " + name_);
  for (size_t i = 0; i < attributes_.size(); ++i) {
    const std::string& a = attributes_[i].name;
    if (!validIdentifier(a) || a == "Z_PK") contractBreak("invalid attribute name '" + a + "' in " + name_);
    // emplace refuses a key that is already there, so this one call both fills the name index and
    // detects duplicates.
    if (!index_.emplace(a, static_cast<int>(i)).second) contractBreak("attribute '" + a + "' twice in " + name_);
  }
}

// Returns the position shared by attributes(), an object's values_ and the bits of its masks, or
// -1 for an unknown name. Callers must test for -1 before casting to size_t.
int NSEntityDescription::indexOfAttribute(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? -1 : it->second;
}

std::shared_ptr<NSManagedObject> NSEntityDescription::insertNewObjectForEntityForName(std::string_view entityName,
                                                                                      NSManagedObjectContext& context) {
  return context.insertNewObjectForEntityForName(entityName);
}

NSManagedObjectModel::NSManagedObjectModel(std::vector<std::shared_ptr<NSEntityDescription>> entities)
    : entities_(std::move(entities)) {}

// A linear search that returns the first match, or nullptr. The entity's address serves as its
// identity in the contexts' registries, so the returned pointer must be kept as it is, not
// replaced by an equal copy.
std::shared_ptr<NSEntityDescription> NSManagedObjectModel::entityNamed(std::string_view name) const {
  for (const auto& e : entities_)
    if (e->name() == name) return e;
  return nullptr;
}

// Takes a path or a file URL, to a JSON file or to a directory holding model.json. Names, types
// and duplicate attributes are checked here, before NSEntityDescription is built, because its
// constructor aborts on a bad name, while a bad file should only return nullptr with a reason in
// error.
std::shared_ptr<NSManagedObjectModel> NSManagedObjectModel::initWithContentsOfURL(const std::string& pathOrURL,
                                                                                std::string* error) {
  std::string path = pathFromFileURL(pathOrURL).value_or(pathOrURL);
  bool isDir = false;
  if (NSFileManager::defaultManager().fileExistsAtPath(path, &isDir) && isDir)
    path = stringByAppendingPathComponent(path, "model.json");
  auto fail = [&](std::string why) -> std::shared_ptr<NSManagedObjectModel> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  auto text = stringWithContentsOfFile(path);
  if (!text) return fail("cannot read " + path);
  auto parsed = parseJSON(*text);
  if (!parsed) return fail(path + ": " + parsed.error);
  const Value* list = parsed.value.get("entities");
  if (!list || !list->isArray()) return fail(path + ": no entities");
  std::vector<std::shared_ptr<NSEntityDescription>> entities;
  for (const Value& e : *list->array()) {
    const Value* name = e.get("name");
    const Value* attrs = e.get("attributes");
    if (!name || !name->isString() || !validIdentifier(*name->string())) return fail(path + ": entity without a valid name");
    std::vector<NSAttributeDescription> attributes;
    // An entity without an attribute list is accepted and simply has no attributes.
    if (attrs && attrs->isArray()) {
      for (const Value& a : *attrs->array()) {
        NSAttributeDescription d;
        const Value* an = a.get("name");
        const Value* at = a.get("type");
        if (!an || !an->isString() || !validIdentifier(*an->string()) || *an->string() == "Z_PK")
          return fail(path + ": attribute without a valid name in " + *name->string());
        bool ok = false;
        d.name = *an->string();
        // A missing or non-string type is passed on as "", which is no known type name and so
        // fails the load with the same message.
        d.attributeType = attributeTypeNamed(at && at->isString() ? *at->string() : "", ok);
        if (!ok) return fail(path + ": unknown type of " + d.name);
        // Without "optional" or "default" in the file, the description keeps its own initial
        // values.
        if (const Value* o = a.get("optional")) d.optional = o->boolValue();
        if (const Value* dv = a.get("default")) d.defaultValue = *dv;
        for (const auto& prev : attributes)
          if (prev.name == d.name) return fail(path + ": attribute " + d.name + " twice");
        attributes.push_back(std::move(d));
      }
    }
    // A missing class is passed as an empty string, which the entity constructor replaces with the
    // entity name.
    const Value* cls = e.get("class");
    entities.push_back(std::make_shared<NSEntityDescription>(*name->string(),
                                                             cls && cls->isString() ? *cls->string() : std::string(),
                                                             std::move(attributes)));
  }
  return std::make_shared<NSManagedObjectModel>(std::move(entities));
}

// ---------------------------------------------------------------------------------------------
// Object IDs and objects

std::string NSManagedObjectID::URIRepresentation() const {
  return "x-coredata:///" + entityName + "/" + (primaryKey ? "p" + std::to_string(primaryKey) : "t" + std::to_string(temporaryId));
}

std::optional<NSManagedObjectID> NSManagedObjectID::fromURI(std::string_view uri) {
  constexpr std::string_view prefix = "x-coredata:///";
  if (uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  uri.remove_prefix(prefix.size());
  size_t slash = uri.rfind('/');
  // There must be at least the kind letter after the slash. "Photo/" has size 6 and 5 + 2 = 7
  // exceeds it, so it is refused; "Photo/p" passes here and is refused below for its empty digits.
  if (slash == std::string_view::npos || slash + 2 > uri.size()) return std::nullopt;
  NSManagedObjectID id;
  id.entityName = std::string(uri.substr(0, slash));
  char kind = uri[slash + 1];
  std::string digits(uri.substr(slash + 2));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (kind == 'p') id.primaryKey = std::stoll(digits);
  else if (kind == 't') id.temporaryId = std::stoull(digits);
  else return std::nullopt;
  return id;
}

// Orders by entity, then primary key, then temporary ID. Unsaved IDs have primary key 0, so they
// come before records with positive keys and are told apart by the last comparison.
bool NSManagedObjectID::operator<(const NSManagedObjectID& o) const {
  if (entityName != o.entityName) return entityName < o.entityName;
  if (primaryKey != o.primaryKey) return primaryKey < o.primaryKey;
  return temporaryId < o.temporaryId;
}

NSManagedObject::~NSManagedObject() = default;

// Registering a name again replaces the earlier factory. A context that has already created an
// object of the entity goes on using the factory it cached in newObject.
void NSManagedObject::registerClass(const std::string& className, Factory factory) {
  std::lock_guard<std::mutex> lock(classRegistryMutex());
  classRegistry()[className] = std::move(factory);
}

NSManagedObjectID NSManagedObject::objectID() const {
  NSManagedObjectID id;
  id.entityName = entity_ ? entity_->name() : std::string();
  id.primaryKey = pk_;
  // The object still holds its temporary number after a save. Leaving it out here makes the ID
  // equal to one built from the primary key alone.
  id.temporaryId = pk_ ? 0 : tempId_;
  return id;
}

// Values fetched from the store may arrive as property-list text, marked by a bit in pending_. The
// first read parses the text in place and clears the bit, so columns nobody reads cost no parsing.
// Text that does not parse becomes a null value.
void NSManagedObject::decode(size_t i) const {
  const uint64_t bit = uint64_t{1} << i;
  if (!(pending_ & bit)) return;
  const std::string* text = values_[i].string();
  auto parsed = parsePropertyList(text ? *text : std::string());
  values_[i] = parsed ? parsed.value : Value();
  pending_ &= ~bit;
}

// The fast way in for sorting and sectioning: no name lookup, no thread check and no range check.
// The index must come from indexOfAttribute of this object's entity and must not be -1.
const Value& NSManagedObject::primitiveValueAtIndex(size_t index) const {
  decode(index);
  return values_[index];
}

Value NSManagedObject::valueForKey(std::string_view key) const {
  if (!entity_) contractBreak("valueForKey on an object without entity");
  int i = entity_->indexOfAttribute(key);
  if (i < 0) contractBreak("the entity " + entity_->name() + " is not key value coding-compliant for the key " + std::string(key));
  // An object that has left its context has no thread rule any more, and its values can still be
  // read.
  if (context_) context_->checkThread();
  decode(static_cast<size_t>(i));
  return values_[static_cast<size_t>(i)];
}

void NSManagedObject::setValueForKey(Value value, std::string_view key) {
  if (!entity_) contractBreak("setValueForKey on an object without entity");
  int i = entity_->indexOfAttribute(key);
  if (i < 0) contractBreak("the entity " + entity_->name() + " is not key value coding-compliant for the key " + std::string(key));
  auto idx = static_cast<size_t>(i);
  if (context_) context_->checkThread();
  const uint64_t bit = uint64_t{1} << idx;
  // The bit has to go before the new value is stored; otherwise the next read would take that
  // value for undecoded text and overwrite it with the parse result.
  pending_ &= ~bit;
  values_[idx] = std::move(value);
  // changedCount_ counts distinct attributes, not assignments: setting the same key twice leaves
  // it at 1. Storing an equal value still counts as a change.
  if (!(changed_ & bit)) {
    changed_ |= bit;
    ++changedCount_;
  }
  if (context_) context_->noteChanged(*this);
}

void NSManagedObject::clearChanges() {
  changed_ = 0;
  changedCount_ = 0;
  inserted_ = false;
}

// ---------------------------------------------------------------------------------------------
// Context

NSManagedObjectContext::NSManagedObjectContext(NSManagedObjectContextConcurrencyType type)
    : type_(type), alive_(std::make_shared<bool>(true)) {}

// Objects are shared and may outlive the context, so their back pointers are cleared here; a later
// setValueForKey would otherwise call into freed memory. Objects waiting for deletion need no loop
// of their own, since they stay in registered_ until the save. The flag tells posted blocks and
// controllers that the context is gone.
NSManagedObjectContext::~NSManagedObjectContext() {
  *alive_ = false;
  for (auto& [key, o] : registered_) o->context_ = nullptr;
  for (auto& o : inserted_) o->context_ = nullptr;
}

// An unknown entity name, or a context without a coordinator, gives a null entity pointer. No
// registered object has such a key, so the lookup just finds nothing.
NSManagedObjectContext::RegKey NSManagedObjectContext::regKey(const std::string& entityName, int64_t pk) const {
  auto entity = coordinator_ ? coordinator_->managedObjectModel()->entityNamed(entityName) : nullptr;
  return RegKey{entity.get(), pk};
}

// Only main-queue contexts are checked. For the other types, keeping to one thread at a time is up
// to the caller.
void NSManagedObjectContext::checkThread() const {
  if (type_ == NSMainQueueConcurrencyType && !RunLoop::isMainThread())
    contractBreak("a main-queue context used off the main thread");
}

void NSManagedObjectContext::setPersistentStoreCoordinator(std::shared_ptr<NSPersistentStoreCoordinator> coordinator) {
  coordinator_ = std::move(coordinator);
}

void NSManagedObjectContext::performBlock(std::function<void()> block) {
  if (type_ == NSMainQueueConcurrencyType) {
    RunLoop::main().post(std::move(block));
  } else if (type_ == NSPrivateQueueConcurrencyType) {
    // The queue is static, so all private-queue contexts share it and their blocks run one after
    // another; a long block in one context delays the others.
    static auto queue = dispatch_queue_create("com.vorandel.data.context", DISPATCH_QUEUE_SERIAL);
    dispatch_async(queue, std::move(block));
  } else {
    block();
  }
}

void NSManagedObjectContext::performBlockAndWait(const std::function<void()>& block) {
  if (type_ == NSMainQueueConcurrencyType) performSelectorOnMainThread(block, true);
  else block();
}

// Caches the factory per entity, including an empty one, so that loading many rows takes the
// registry lock once per entity and context. The result has no entity, values or context yet; the
// caller fills these in.
std::shared_ptr<NSManagedObject> NSManagedObjectContext::newObject(const std::shared_ptr<const NSEntityDescription>& entity) {
  auto it = factories_.find(entity.get());
  if (it == factories_.end()) it = factories_.emplace(entity.get(), factoryFor(*entity)).first;
  return it->second ? it->second() : std::make_shared<NSManagedObject>();
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::insertNewObjectForEntityForName(std::string_view entityName) {
  checkThread();
  if (!coordinator_) contractBreak("insert into a context without a coordinator");
  auto entity = coordinator_->managedObjectModel()->entityNamed(entityName);
  if (!entity) contractBreak("no entity named '" + std::string(entityName) + "'");
  auto object = newObject(entity);
  object->entity_ = entity;
  size_t n = entity->attributes().size();
  // values_ must have exactly one slot per attribute before the object is handed out, since
  // readers index it without a range check.
  object->values_.resize(n);
  for (size_t i = 0; i < n; ++i) object->values_[i] = entity->attributes()[i].defaultValue;
  insertObject(object);
  return object;
}

void NSManagedObjectContext::insertObject(const std::shared_ptr<NSManagedObject>& object) {
  checkThread();
  if (!object || !object->entity_) contractBreak("insert of an object without entity");
  if (object->context_ && object->context_ != this) contractBreak("an object cannot live in two contexts");
  // Inserting an object twice, or one that already has a record, does nothing; it would otherwise
  // be listed twice and written as a second record.
  if (object->inserted_ || object->pk_) return;
  object->context_ = this;
  object->inserted_ = true;
  object->tempId_ = nextTemporaryId++;
  inserted_.push_back(object);
  // Only a main-queue context reports changes before its save (the loop's next turn); a save
  // reports what it wrote.
  if (type_ == NSMainQueueConcurrencyType) pendingInserted_.push_back(object->objectID().URIRepresentation());
  schedulePendingChanges();
}

// An object that was never saved leaves at once, because the store has nothing to remove. A saved
// one is only marked and stays in registered_ until save, which lets rollback bring it back and
// lets fetches recognise and skip its row.
void NSManagedObjectContext::deleteObject(const std::shared_ptr<NSManagedObject>& object) {
  checkThread();
  if (!object || object->context_ != this || object->deleted_) return;
  if (object->inserted_) {
    // Never saved: it simply leaves the context.
    inserted_.erase(std::remove(inserted_.begin(), inserted_.end(), object), inserted_.end());
    changed_.erase(object.get());
    object->inserted_ = false;
    object->deleted_ = true;
    object->context_ = nullptr;
  } else {
    object->deleted_ = true;
    // The set holds bare pointers. That works because registered_ owns the object until save or a
    // merge removes it from both. The same holds for changed_.
    deleted_.insert(object.get());
    changed_.erase(object.get());
  }
  if (type_ == NSMainQueueConcurrencyType) pendingDeleted_.push_back(object->objectID().URIRepresentation());
  schedulePendingChanges();
}

void NSManagedObjectContext::noteChanged(NSManagedObject& object) {
  // An inserted object is written whole at the next save and a deleted one not at all, so neither
  // belongs in changed_.
  if (object.inserted_ || object.deleted_) return;
  // insert reports whether the object is new in the set, so ten edits of one object list its URI
  // once.
  if (changed_.insert(&object).second && type_ == NSMainQueueConcurrencyType)
    pendingUpdated_.push_back(object.objectID().URIRepresentation());
  schedulePendingChanges();
}

// Gathers the edits of one run-loop turn into a single notification: the first edit posts the
// block and the rest find the flag set.
void NSManagedObjectContext::schedulePendingChanges() {
  if (type_ != NSMainQueueConcurrencyType || pendingScheduled_) return;
  pendingScheduled_ = true;
  // The block may run after the context is destroyed, so it carries a weak reference to the alive
  // flag and tests it before touching this.
  std::weak_ptr<bool> alive = alive_;
  RunLoop::main().post([this, alive] {
    auto a = alive.lock();
    if (a && *a) processPendingChanges();
  });
}

void NSManagedObjectContext::processPendingChanges() {
  // Cleared before anything is posted, so that edits made by an observer of the notification
  // schedule a turn of their own. A block that finds its changes already reported by a save stops
  // at the empty lists.
  pendingScheduled_ = false;
  if (pendingInserted_.empty() && pendingUpdated_.empty() && pendingDeleted_.empty()) return;
  Dictionary info;
  info.set(NSInsertedObjectsKey, Value(std::move(pendingInserted_)));
  info.set(NSUpdatedObjectsKey, Value(std::move(pendingUpdated_)));
  info.set(NSDeletedObjectsKey, Value(std::move(pendingDeleted_)));
  // A moved-from array has no guaranteed content. The lists are reset before posting, so that
  // observers who edit the context add to fresh ones.
  pendingInserted_ = Array();
  pendingUpdated_ = Array();
  pendingDeleted_ = Array();
  NSNotificationCenter::defaultCenter().postNotificationName(NSManagedObjectContextObjectsDidChangeNotification, this,
                                                             Value(std::move(info)));
}

bool NSManagedObjectContext::hasChanges() const { return !inserted_.empty() || !deleted_.empty() || !changed_.empty(); }

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::registeredObjects() const {
  std::vector<std::shared_ptr<NSManagedObject>> out;
  out.reserve(registered_.size() + inserted_.size());
  for (const auto& [key, o] : registered_) out.push_back(o);
  out.insert(out.end(), inserted_.begin(), inserted_.end());
  return out;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::deletedObjects() const {
  std::vector<std::shared_ptr<NSManagedObject>> out;
  for (NSManagedObject* o : deleted_) out.push_back(o->shared_from_this());
  return out;
}

std::vector<std::shared_ptr<NSManagedObject>> NSManagedObjectContext::updatedObjects() const {
  std::vector<std::shared_ptr<NSManagedObject>> out;
  for (NSManagedObject* o : changed_) out.push_back(o->shared_from_this());
  return out;
}

// Works in three steps: validate everything, hand the whole batch to the store, and only then
// update the objects. A failure in either of the first two returns with the inserted, changed and
// deleted sets untouched, so the caller can correct the values and save again, or roll back. With
// nothing to save it succeeds without needing a coordinator or sending a notification.
bool NSManagedObjectContext::save(NSError* error) {
  checkThread();
  if (!hasChanges()) return true;
  if (!coordinator_) {
    if (error) *error = NSError(NSCocoaErrorDomain, NSPersistentStoreSaveError, "The context has no coordinator.");
    return false;
  }
  // Mandatory attributes must have values before anything is written.
  auto validate = [&](const NSManagedObject& o) -> bool {
    const auto& attrs = o.entity().attributes();
    for (size_t i = 0; i < attrs.size(); ++i) {
      // An attribute whose text is still undecoded counts as present, so validating does not force
      // the parse.
      if (!attrs[i].optional && o.values_[i].isNull() && !(o.pending_ & (uint64_t{1} << i))) {
        if (error)
          *error = NSError(NSCocoaErrorDomain, NSValidationMissingMandatoryPropertyError,
                           "The operation couldn't be completed.", attrs[i].name + " is a required value.");
        return false;
      }
    }
    return true;
  };
  // The batch holds bare pointers into the context's sets, which must not change until the store
  // call returns.
  SaveBatch batch;
  for (auto& o : inserted_) {
    if (!validate(*o)) return false;
    batch.inserts.push_back(o.get());
  }
  for (NSManagedObject* o : changed_) {
    if (!validate(*o)) return false;
    batch.updates.push_back(o);
  }
  for (NSManagedObject* o : deleted_) batch.deletes.push_back(o);
  std::vector<int64_t> keys;
  if (!coordinator_->impl_->save(batch, keys, error)) return false;

  Array insertedURIs, updatedURIs, deletedURIs;
  insertedURIs.reserve(inserted_.size());
  registered_.reserve(registered_.size() + inserted_.size());
  for (size_t i = 0; i < inserted_.size(); ++i) {
    auto& o = inserted_[i];
    // keys runs parallel to batch.inserts, which was filled in the order of inserted_: the third
    // inserted object gets keys[2].
    o->pk_ = keys[i];
    // The key is set before the URI is built, so the notification carries the permanent "p" form
    // that other contexts can resolve.
    o->clearChanges();
    insertedURIs.push_back(o->objectID().URIRepresentation());
    registered_[RegKey{&o->entity(), o->pk_}] = o;
  }
  for (NSManagedObject* o : changed_) {
    o->clearChanges();
    updatedURIs.push_back(o->objectID().URIRepresentation());
  }
  for (NSManagedObject* o : deleted_) {
    deletedURIs.push_back(o->objectID().URIRepresentation());
    o->context_ = nullptr;
    // Must be the last use of o: registered_ may hold the last reference, and erasing the entry
    // then destroys the object.
    registered_.erase(RegKey{&o->entity(), o->pk_});
  }
  // The sets are emptied before any notification goes out. A controller refetches from inside it,
  // and must see these objects as saved rather than pending.
  inserted_.clear();
  changed_.clear();
  deleted_.clear();
  // The temporary IDs in the pending lists are stale now: report what was saved instead.
  pendingInserted_ = insertedURIs;
  pendingUpdated_ = updatedURIs;
  pendingDeleted_ = deletedURIs;
  // Posts the did-change notice right away for every context type, ahead of the did-save notice.
  // The URI lists were copied into the pending ones, so they are still intact for the second
  // notification.
  processPendingChanges();
  Dictionary info;
  info.set(NSInsertedObjectsKey, Value(std::move(insertedURIs)));
  info.set(NSUpdatedObjectsKey, Value(std::move(updatedURIs)));
  info.set(NSDeletedObjectsKey, Value(std::move(deletedURIs)));
  NSNotificationCenter::defaultCenter().postNotificationName(NSManagedObjectContextDidSaveNotification, this,
                                                             Value(std::move(info)));
  return true;
}

// Inserted objects are let go and keep their values; changed and deleted ones are read again from
// the store into the same objects, so pointers held by callers stay valid. The pending lists are
// dropped and no notification is posted.
void NSManagedObjectContext::rollback() {
  checkThread();
  for (auto& o : inserted_) {
    o->context_ = nullptr;
    o->inserted_ = false;
  }
  inserted_.clear();
  std::vector<std::shared_ptr<NSManagedObject>> reload;
  for (NSManagedObject* o : changed_) reload.push_back(o->shared_from_this());
  for (NSManagedObject* o : deleted_) {
    o->deleted_ = false;
    reload.push_back(o->shared_from_this());
  }
  changed_.clear();
  deleted_.clear();
  pendingInserted_ = Array();
  pendingUpdated_ = Array();
  pendingDeleted_ = Array();
  for (auto& o : reload) {
    StoreRow row;
    bool found = false;
    if (coordinator_ && coordinator_->impl_->fetchOne(o->entity(), o->pk_, row, found, nullptr) && found) {
      o->values_ = std::move(row.values);
      o->pending_ = row.pending;
    }
    o->clearChanges();
  }
}

// Keeps the rule that a context has one object per record: a row whose key is registered yields
// the existing object, and only an unknown key creates one. Values are moved out of row, so the
// caller must not use them afterwards. Without refresh, an existing object keeps what it holds
// even if the row differs.
std::shared_ptr<NSManagedObject> NSManagedObjectContext::objectForRow(const std::shared_ptr<const NSEntityDescription>& entity,
                                                                      int64_t pk, StoreRow& row, bool refresh) {
  RegKey key{entity.get(), pk};
  auto it = registered_.find(key);
  if (it != registered_.end()) {
    auto& o = it->second;
    if (refresh) {
      for (size_t i = 0; i < row.values.size(); ++i) {
        const uint64_t bit = uint64_t{1} << i;
        // A local unsaved edit wins over the store's value; the object's other attributes are
        // still refreshed.
        if (o->changed_ & bit) continue;
        o->values_[i] = std::move(row.values[i]);
        // Takes only this attribute's bit from the row. With bit 4, an old mask of 5 and a row
        // mask of 2, the result is 5 & ~4 = 1: this value is now decoded and the other bits are as
        // before.
        o->pending_ = (o->pending_ & ~bit) | (row.pending & bit);
      }
    }
    return o;
  }
  auto object = newObject(entity);
  object->entity_ = entity;
  object->context_ = this;
  object->pk_ = pk;
  object->values_ = std::move(row.values);
  object->pending_ = row.pending;
  registered_.emplace(std::move(key), object);
  return object;
}

// Combines the store's answer with unsaved edits, since the store still judges records by their
// saved values. If a rating was changed from 3 to 5, a search for ratings above 4 misses its row;
// the object is added from pending after the predicate is tested in memory. Without unsaved
// changes of this entity, the store's order and limit are used as they come.
std::optional<std::vector<std::shared_ptr<NSManagedObject>>> NSManagedObjectContext::executeFetchRequest(
    const NSFetchRequest& request, NSError* error) {
  checkThread();
  if (!coordinator_) {
    if (error) *error = NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The context has no coordinator.");
    return std::nullopt;
  }
  auto entity = coordinator_->managedObjectModel()->entityNamed(request.entityName());
  if (!entity) {
    if (error) *error = NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The fetch request has no valid entity.",
                                request.entityName());
    return std::nullopt;
  }
  // Pending changes of this entity decide membership in memory.
  std::vector<std::shared_ptr<NSManagedObject>> pending;
  for (auto& o : inserted_)
    if (&o->entity() == entity.get()) pending.push_back(o);
  bool anyPending = !pending.empty();
  for (NSManagedObject* o : changed_)
    if (&o->entity() == entity.get()) {
      pending.push_back(o->shared_from_this());
      anyPending = true;
    }
  // Deletions add nothing to the result, but they take rows out of it, so the limit can no longer
  // be left to the store.
  for (NSManagedObject* o : deleted_)
    if (&o->entity() == entity.get()) anyPending = true;

  std::vector<std::shared_ptr<NSManagedObject>> out;
  auto each = [&](StoreRow& row) {
    auto o = objectForRow(entity, row.pk, row, false);
    if (o->deleted_ || o->changedCount_ > 0) return;  // deleted here, or decided below
    out.push_back(std::move(o));
  };
  // With pending changes the limit must wait until the end. If the store stopped at 10 rows and 3
  // of them were deleted here, only 7 would be left although more may match. A limit of 0 means no
  // limit.
  if (!coordinator_->impl_->fetch(*entity, request.predicate().get(), request.sortDescriptors(),
                                  anyPending ? 0 : request.fetchLimit(), each, error))
    return std::nullopt;
  if (anyPending) {
    for (auto& o : pending)
      if (!request.predicate() || request.predicate()->evaluateWithObject(*o)) out.push_back(o);
    const auto& sort = request.sortDescriptors();
    std::vector<int> idx;
    // Names are resolved once, before sorting, to spare a lookup in each comparison. A key that is
    // no attribute gives -1 and is skipped.
    for (const auto& s : sort) idx.push_back(entity->indexOfAttribute(s.key));
    // Pending objects were appended at the end, so the whole list is sorted again. The stable sort
    // leaves objects with equal keys in the order they were collected, with store rows ahead of
    // pending ones.
    std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
      for (size_t k = 0; k < sort.size(); ++k) {
        if (idx[k] < 0) continue;
        auto i = static_cast<size_t>(idx[k]);
        int c = compareValues(a->primitiveValueAtIndex(i), b->primitiveValueAtIndex(i));
        if (c != 0) return sort[k].ascending ? c < 0 : c > 0;
      }
      return false;
    });
    if (request.fetchLimit() && out.size() > request.fetchLimit()) out.resize(request.fetchLimit());
  }
  return out;
}

// Unsaved changes of whatever entity send the count through a full fetch, which loads the objects.
// Only a context without changes lets the store count on its own.
std::optional<size_t> NSManagedObjectContext::countForFetchRequest(const NSFetchRequest& request, NSError* error) {
  checkThread();
  if (hasChanges()) {
    auto objects = executeFetchRequest(request, error);
    if (!objects) return std::nullopt;
    return objects->size();
  }
  auto entity = coordinator_ ? coordinator_->managedObjectModel()->entityNamed(request.entityName()) : nullptr;
  if (!entity) {
    if (error) *error = NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The fetch request has no valid entity.");
    return std::nullopt;
  }
  size_t n = 0;
  if (!coordinator_->impl_->count(*entity, request.predicate().get(), n, error)) return std::nullopt;
  return n;
}

std::shared_ptr<NSManagedObject> NSManagedObjectContext::existingObjectWithID(const NSManagedObjectID& id, NSError* error) {
  checkThread();
  // A temporary ID is known only to the context that inserted the object, so the store is not
  // asked.
  if (id.isTemporaryID()) {
    for (auto& o : inserted_)
      if (o->tempId_ == id.temporaryId) return o;
    return nullptr;
  }
  auto it = registered_.find(regKey(id.entityName, id.primaryKey));
  // An object marked for deletion counts as gone here, even though its record is in the store
  // until the next save.
  if (it != registered_.end()) return it->second->deleted_ ? nullptr : it->second;
  auto entity = coordinator_ ? coordinator_->managedObjectModel()->entityNamed(id.entityName) : nullptr;
  if (!entity) return nullptr;
  StoreRow row;
  bool found = false;
  if (!coordinator_->impl_->fetchOne(*entity, id.primaryKey, row, found, error) || !found) return nullptr;
  return objectForRow(entity, id.primaryKey, row, false);
}

// Brings another context's save into this one: registered objects that were updated are read
// again, deleted ones are detached, and the URIs are passed on in this context's own did-change
// notice. Its own notifications are ignored, because save has already updated it.
void NSManagedObjectContext::mergeChangesFromContextDidSaveNotification(const NSNotification& notification) {
  checkThread();
  if (notification.object == this || !coordinator_) return;
  const Value& info = notification.userInfo;
  auto each = [&](const char* key, const std::function<void(const NSManagedObjectID&, const std::string&)>& fn) {
    const Value* list = info.get(key);
    if (!list || !list->isArray()) return;
    for (const Value& uri : *list->array()) {
      if (!uri.isString()) continue;
      auto id = NSManagedObjectID::fromURI(*uri.string());
      // Entries that do not parse or are temporary are skipped; a temporary ID cannot be looked up
      // in the store.
      if (id && !id->isTemporaryID()) fn(*id, *uri.string());
    }
  };
  // New records stay in the store until a fetch asks for them; the change notice tells the
  // result controllers to look.
  each(NSInsertedObjectsKey, [&](const NSManagedObjectID&, const std::string& uri) { pendingInserted_.push_back(uri); });
  each(NSUpdatedObjectsKey, [&](const NSManagedObjectID& id, const std::string& uri) {
    auto it = registered_.find(regKey(id.entityName, id.primaryKey));
    if (it != registered_.end()) {
      auto entity = coordinator_->managedObjectModel()->entityNamed(id.entityName);
      StoreRow row;
      bool found = false;
      if (entity && coordinator_->impl_->fetchOne(*entity, id.primaryKey, row, found, nullptr) && found)
        objectForRow(entity, id.primaryKey, row, true);
    }
    // Reported even when the object is not registered here: the update may have made its record
    // match a controller's predicate for the first time.
    pendingUpdated_.push_back(uri);
  });
  each(NSDeletedObjectsKey, [&](const NSManagedObjectID& id, const std::string& uri) {
    auto it = registered_.find(regKey(id.entityName, id.primaryKey));
    if (it != registered_.end()) {
      // This copy keeps the object alive until the block ends. The bare pointers leave changed_
      // and deleted_ before the registry gives up its reference, so neither set can hold a
      // dangling one.
      auto o = it->second;
      changed_.erase(o.get());
      deleted_.erase(o.get());
      o->deleted_ = true;
      o->context_ = nullptr;
      registered_.erase(it);
    }
    pendingDeleted_.push_back(uri);
  });
  // Posts at once instead of waiting for the run loop, which also makes the merge visible to
  // controllers of contexts that are not on the main queue.
  processPendingChanges();
}

// ---------------------------------------------------------------------------------------------
// Fetched-results controller

NSFetchedResultsController::NSFetchedResultsController(std::shared_ptr<NSFetchRequest> fetchRequest,
                                                       NSManagedObjectContext& context, std::string sectionNameKeyPath,
                                                       std::string cacheName)
    : NSFetchedResultsController(std::move(fetchRequest), &context, std::move(sectionNameKeyPath),
                                 std::move(cacheName)) {}

// The context may be null; the controller then observes nothing and performFetch returns an error.
// Otherwise it listens to this one context and keeps a weak reference to its alive flag.
NSFetchedResultsController::NSFetchedResultsController(std::shared_ptr<NSFetchRequest> fetchRequest,
                                                       NSManagedObjectContext* context, std::string sectionNameKeyPath,
                                                       std::string cacheName)
    : request_(std::move(fetchRequest)), context_(context), sectionKey_(std::move(sectionNameKeyPath)),
      cacheName_(std::move(cacheName)) {
  if (!request_) contractBreak("a fetched-results controller needs a fetch request");
  if (!context_) return;
  contextAlive_ = context_->alive_;
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification& note) { contextChanged(note); },
      NSManagedObjectContextObjectsDidChangeNotification, context_);
}

NSManagedObjectContext* NSFetchedResultsController::contextIfAlive() const {
  // A context that went away may have left its address to a new one: the flag, not the
  // pointer, says whether it is still there.
  auto alive = contextAlive_.lock();
  return (context_ && alive && *alive) ? context_ : nullptr;
}

NSManagedObjectContext& NSFetchedResultsController::managedObjectContext() const {
  NSManagedObjectContext* c = contextIfAlive();
  if (!c) contractBreak("the fetched-results controller has no context");
  return *c;
}

NSFetchedResultsController::~NSFetchedResultsController() {
  // The registered callback captures this, so it must be gone before the controller is.
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

// A failed fetch leaves the earlier objects and sections in place. fetched_ is set only on
// success, and contextChanged stays silent until then.
bool NSFetchedResultsController::performFetch(NSError* error) {
  NSManagedObjectContext* context = contextIfAlive();
  if (!context) {
    if (error) *error = NSError(NSCocoaErrorDomain, NSPersistentStoreOpenError, "The controller has no context.");
    return false;
  }
  auto result = context->executeFetchRequest(*request_, error);
  if (!result) return false;
  objects_ = std::move(*result);
  buildSections();
  fetched_ = true;
  return true;
}

// Starts a new section whenever the name differs from that of the previous object, without looking
// further back. The names A, A, B, A therefore give three sections, so the request has to sort by
// the section key first. Without a key path all objects share one unnamed section; with no objects
// there is no section.
void NSFetchedResultsController::buildSections() {
  sections_.clear();
  index_.clear();
  bool grouped = !sectionKey_.empty();
  const NSEntityDescription* entity = nullptr;
  int keyIndex = -1;
  for (const auto& o : objects_) {
    // The attribute index is looked up again only when the entity changes, not for each object.
    if (grouped && &o->entity() != entity) {
      entity = &o->entity();
      keyIndex = entity->indexOfAttribute(sectionKey_);
    }
    const Value* key = nullptr;
    if (grouped && keyIndex >= 0) key = &o->primitiveValueAtIndex(static_cast<size_t>(keyIndex));
    // Strings are compared in place; other kinds by their text.
    bool same = !sections_.empty() &&
                (!grouped || (key && key->isString() ? sections_.back().name == *key->string()
                                                     : sections_.back().name == (key ? key->stringValue() : std::string())));
    // An object without a usable key has the empty name and joins a preceding section only if that
    // one is unnamed too.
    if (!same) {
      NSFetchedResultsSectionInfo info;
      info.name = key ? (key->isString() ? *key->string() : key->stringValue()) : std::string();
      info.indexTitle = info.name.empty() ? std::string() : info.name.substr(0, 1);
      sections_.push_back(std::move(info));
    }
    sections_.back().objects.push_back(o);
  }
}

std::shared_ptr<NSManagedObject> NSFetchedResultsController::objectAtIndexPath(const NSIndexPath& indexPath) const {
  // Negative values are refused before the casts, which would turn them into huge indexes. A path
  // outside the sections gives nullptr.
  if (indexPath.section < 0 || indexPath.row < 0 || static_cast<size_t>(indexPath.section) >= sections_.size()) return nullptr;
  const auto& objects = sections_[static_cast<size_t>(indexPath.section)].objects;
  return static_cast<size_t>(indexPath.row) < objects.size() ? objects[static_cast<size_t>(indexPath.row)] : nullptr;
}

std::optional<NSIndexPath> NSFetchedResultsController::indexPathForObject(const NSManagedObject& object) const {
  // Built on the first question after a fetch: most fetches are never asked.
  if (index_.empty() && !objects_.empty()) {
    index_.reserve(objects_.size());
    for (size_t s = 0; s < sections_.size(); ++s)
      for (size_t r = 0; r < sections_[s].objects.size(); ++r)
        index_[sections_[s].objects[r].get()] = NSIndexPath{static_cast<int>(s), static_cast<int>(r)};
  }
  auto it = index_.find(&object);
  // An object that was not in the last fetch has no index path, even if it would match the request
  // now.
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// Reacts to a change by running the whole request again, not by patching the list. If that fetch
// fails, the old contents stay and the delegate hears nothing.
void NSFetchedResultsController::contextChanged(const NSNotification& note) {
  NSManagedObjectContext* context = contextIfAlive();
  if (!delegate_ || !fetched_ || !context) return;
  // Only changes to this controller's entity matter.
  const std::string marker = "x-coredata:///" + request_->entityName() + "/";
  bool relevant = false;
  for (const char* key : {NSInsertedObjectsKey, NSUpdatedObjectsKey, NSDeletedObjectsKey}) {
    const Value* list = note.userInfo.get(key);
    if (!list || !list->isArray()) continue;
    for (const Value& uri : *list->array())
      if (uri.isString() && uri.string()->compare(0, marker.size(), marker) == 0) relevant = true;
  }
  if (!relevant) return;
  auto result = context->executeFetchRequest(*request_, nullptr);
  if (!result) return;
  // Called before the contents are replaced, so the delegate can still read the old objects and
  // index paths from the controller.
  delegate_->controllerWillChangeContent(*this);
  objects_ = std::move(*result);
  buildSections();
  // Tested again because the delegate may have removed itself during the first call.
  if (delegate_) delegate_->controllerDidChangeContent(*this);
}

}  // namespace platform
